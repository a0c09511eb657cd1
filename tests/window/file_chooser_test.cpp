// What the page is answered for the folder the user chose.
#include "window/file_chooser.h"

#include <gtest/gtest.h>

namespace reduri {
namespace {

TEST(FolderAnswer, APathThatIsNotUtf8IsRefusedWithItsNameAsShownElseAnsweredAsItIs) {
  const struct {
    std::optional<std::string> chosen;
    Result<Json> answer;
  } cases[] = {
      {std::nullopt, Json(nullptr)},
      {"/home/ana/work", Json("/home/ana/work")},
      {"/home/ana/Проекты/日本", Json("/home/ana/Проекты/日本")},
      {"/home/ana/caf\xe9",  // Latin-1, as an old archive may unpack it
       fail("the folder \"/home/ana/caf\xef\xbf\xbd\" cannot be used: its name is not valid UTF-8; rename it or "
            "choose another folder")},
      {"/home/ana/\xff\xfe/x", fail("the folder \"/home/ana/\xef\xbf\xbd\xef\xbf\xbd/x\" cannot be used: its name is "
                                    "not valid UTF-8; rename it or choose another folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_answer(c.chosen), c.answer) << c.chosen.value_or("(cancelled)");
}

}  // namespace
}  // namespace reduri
