/*
 * Tests the translator, which looks texts up in a language file of "text=translation" lines and
 * returns the text itself when it finds none. When learning is on, unknown texts are collected and
 * the file is written back as the last reference goes, so the tests close a scope or reset the
 * pointer before they read the file. Reading accepts UTF-8 as well as a Windows code page; writing
 * produces UTF-8.
 */
#include "host/runtime/builtins/translator.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"

using solvan::com::ComPtr;
using solvan::builtins::CreateTranslator;

namespace {

std::string Translate(ITranslator* t, const std::string& text) {
  std::string out;
  t->Translate(text, &out);
  return out;
}

// Lookup ignores case and outer blanks, and the first of two equal keys wins. Each kind of line
// break in a text is turned into the two characters \n before the lookup, but a found translation
// is returned with its \n as written. A line is split at its first equals sign, so "Sum=a=b"
// translates "Sum" to "a=b".
TEST(Translator, LooksTextsUpAndLearnsTheRest) {
  TempFolder folder;
  const std::string file = folder.Write("dutch.language",
                                        "Play = Afspelen \r\n"
                                        "Stop=Stoppen\n"
                                        "Stop=Second\n"
                                        "Untranslated=\n"
                                        "Line one\\nline two=Regel een\\nregel twee\n"
                                        "no equals sign here\n"
                                        "Sum=a=b\n");
  {
    ComPtr<ITranslator> t = CreateTranslator(file, true);
    struct Case {
      const char* text;
      const char* translated;
    } cases[] = {
        {"Play", "Afspelen"},
        {"  play\t", "Afspelen"},
        {"Stop", "Stoppen"},
        {"Untranslated", "Untranslated"},
        {"Line one\nline two", "Regel een\\nregel twee"},
        {"Line one\r\nline two", "Regel een\\nregel twee"},
        {"Line one\rline two", "Regel een\\nregel twee"},
        {"Sum", "a=b"},
        {"", ""},
        {"   ", "   "},
        {"New text", "New text"},
        {"Two\n\rlines", "Two\n\rlines"},
        {"new TEXT", "new TEXT"},
        // Not learned: its line would read back as a translation of "Play".
        {"Play=now", "Play=now"},
    };
    for (const auto& c : cases) EXPECT_EQ(Translate(t.get(), c.text), c.translated) << c.text;
  }
  // The file is rewritten in its own order with trimmed parts and CRLF ends; the second "Stop" and
  // the line without an equals sign are dropped. New texts follow with an empty translation: "new
  // TEXT" adds nothing after "New text", blank texts are not learned, and "\n\r" is saved as one
  // \n.
  EXPECT_EQ(folder.Read("dutch.language"),
            "Play=Afspelen\r\n"
            "Stop=Stoppen\r\n"
            "Untranslated=\r\n"
            "Line one\\nline two=Regel een\\nregel twee\r\n"
            "Sum=a=b\r\n"
            "New text=\r\n"
            "Two\\nlines=\r\n");
}

TEST(Translator, MissingFileIsCreatedOnlyWhenLearning) {
  TempFolder folder;
  const std::string file = folder.Path() + "english.language";
  {
    ComPtr<ITranslator> t = CreateTranslator(file, false);
    EXPECT_EQ(Translate(t.get(), "Music"), "Music");
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    ComPtr<ITranslator> t = CreateTranslator(file, true);
    ComPtr<ITranslator> second = t;
    EXPECT_EQ(Translate(t.get(), "Music"), "Music");
    EXPECT_EQ(Translate(second.get(), "Pictures\nand more"), "Pictures\nand more");
    // The second pointer still holds the translator, so this reset must not write; the file
    // appears when the scope ends.
    t.reset();
    EXPECT_FALSE(std::filesystem::exists(file)) << "written with the last reference";
  }
  EXPECT_EQ(folder.Read("english.language"), "Music=\r\nPictures\\nand more=\r\n");
  // An unchanged run leaves the file alone.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type());
  { ComPtr<ITranslator> t = CreateTranslator(file, true); Translate(t.get(), "Music"); }
  // The file was given the clock's epoch as its time, which a rewrite would replace, so an equal
  // time means nothing was written.
  EXPECT_EQ(std::filesystem::last_write_time(file), std::filesystem::file_time_type());
}

TEST(Translator, WindowsCodePageFileIsReadAndAnUnwritableFileIgnored) {
  TempFolder folder;
  const std::string file = folder.Write("french.language", "Music=Musique \xe9t\xe9\r\n");
  {
    ComPtr<ITranslator> t = CreateTranslator(file, true);
    EXPECT_EQ(Translate(t.get(), "Music"), "Musique \xc3\xa9t\xc3\xa9");
  }
  // A byte the code page leaves unassigned keeps the file readable, so
  // learning adds to its lines instead of writing over them.
  const std::string odd = folder.Write("odd.language", "Music=Musique \x81\r\nStop=Arr\xeat\r\n");
  {
    ComPtr<ITranslator> learning = CreateTranslator(odd, true);
    EXPECT_EQ(Translate(learning.get(), "Stop"), "Arr\xc3\xaat");
    Translate(learning.get(), "New");
  }
  // The whole file is now UTF-8: 0xEA has become C3 AA, and the unassigned 0x81 is kept as U+0081,
  // C2 81. Rejecting the file for that byte would have lost both old lines here.
  EXPECT_EQ(folder.Read("odd.language"), "Music=Musique \xc2\x81\r\nStop=Arr\xc3\xaat\r\nNew=\r\n");
  ComPtr<ITranslator> t = CreateTranslator(folder.Path() + "no/such/folder/x.language", true);
  EXPECT_EQ(Translate(t.get(), "Music"), "Music");
  t.reset();  // the failed write-back is ignored
}

}  // namespace
