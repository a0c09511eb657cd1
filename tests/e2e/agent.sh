#!/bin/sh
# The agent program of the journeys: the demo agent, which dies at once for a runtime whose board
# id begins with "crash", so that one running application can hold a healthy and a failing agent.
case "${TARVEL_RUNTIME_ID:-}" in
  crash*) export DEMO_CRASH_AFTER_MS=0 ;;
esac
exec "$REDURI_DEMO_AGENT" "$@"
