// Reading the configuration: the [FEXO] section and the router's keywords,
// prefix matching, and each error with its code.
#include "outtool/fexo_config.h"

#include <gtest/gtest.h>

#include "common/testing/scratch_dir.h"
#include "outtool/fexo_address.h"

namespace kv {
namespace {

// Writes short configuration texts to a scratch directory, reads them into fresh settings and
// checks the stored values or the error. Directories named in a text are made first, because the
// reader refuses missing ones. Line preparation is tested directly, without a file.
struct Read {
  FexoSettings s;
  FexoStatus status;
};

Read ReadText(const testing::ScratchDir& dir, const std::string& text) {
  Read r;
  r.status = ReadFexoConfigFile(dir.Write("korvane.cfg", text), &r.s);
  return r;
}

// The text carries a second ADDRESS and an unknown NETMAIL on purpose: the first address must
// hold, with its point dropped, and NETMAIL must be passed over. The two INBOUND lines fill the
// plain and the protected directory in that order.
TEST(FexoConfig, RouterKeywordsWithoutSection) {
  testing::ScratchDir dir;
  // Made with a capital while the text says "out", to show that the name is stored as the disk has
  // it.
  dir.Mkdir("Out");
  dir.Mkdir("in");
  dir.Mkdir("prot");
  Read r =
      ReadText(dir,
               "[MAIN]\r\naddress = 2:5020/100.5\r\nADDRESS = 1:1/1\r\n"
               "OUTBOUND = " +
                   dir / "out\\" + "\r\nINBOUND = " + dir / "in" + "\r\nINBOUND = " + dir / "prot" +
                   "\r\nTASKNUMBER = 0\r\n"
                   "NETMAIL = x,y\r\nXENIAMODE = yes\r\n");
  ASSERT_FALSE(r.status.stop) << r.status.message;
  EXPECT_EQ(FexoAddressText(r.s.main_address), "2:5020/100.0");
  EXPECT_EQ(r.s.outbound, dir / "Out") << "the trailing separator goes, the disk's case holds";
  EXPECT_EQ(r.s.inbound, dir / "in");
  EXPECT_EQ(r.s.protected_inbound, dir / "prot");
  EXPECT_FALSE(r.s.use_busy);
  EXPECT_TRUE(r.s.xenia);
}

TEST(FexoConfig, SectionKeywords) {
  testing::ScratchDir dir;
  dir.Mkdir("out");
  // Set before the read, because OUTBOUND in the text is built from this variable.
  setenv("FEXO_TEST_ROOT", dir.Root().c_str(), 1);
  Read r = ReadText(dir,
                    "; comment\n[FEXO]\n  FLAVOUR = crash\nOUTBOUND %FEXO_TEST_ROOT%/out\n"
                    "CREATELO no\nUSEBSY on\nRECOVER 1\nBINK no\nSLASH yes\nBACKEXT = xyzw\n"
                    "RESCAN " +
                        dir / "Rescan.Flg" +
                        "\nRESTPOLL true\nBSYTIME 10\n"
                        "MAILDAYS 365\nDELBADPKT off\nSYNC no\n[LINK]\nUNKNOWN = 1\n");
  ASSERT_FALSE(r.status.stop) << r.status.message;
  EXPECT_EQ(r.s.flavour, "c");
  EXPECT_EQ(r.s.outbound, dir / "out");
  EXPECT_FALSE(r.s.create_lo);
  EXPECT_TRUE(r.s.use_busy);
  EXPECT_TRUE(r.s.recover);
  // Comes from "BINK no", which sets the same field the other way round.
  EXPECT_TRUE(r.s.xenia);
  EXPECT_EQ(r.s.switch_char, '/');
  EXPECT_EQ(r.s.backup_extension, ".xyz");
  // The flag file does not exist; its directory is enough.
  EXPECT_EQ(r.s.rescan, dir / "Rescan.Flg");
  EXPECT_TRUE(r.s.rest_poll);
  EXPECT_EQ(r.s.busy_wait_seconds, 10);
  EXPECT_EQ(r.s.mail_days, 365);
  EXPECT_FALSE(r.s.del_bad_pkt);
  // The UNKNOWN line after [LINK] would have stopped the read inside [FEXO], so this case also
  // shows that the section ended.
  EXPECT_FALSE(r.s.sync);
}

TEST(FexoConfig, ByteOrderMarkBeforeTheFirstLine) {
  testing::ScratchDir dir;
  dir.Mkdir("out");
  Read r = ReadText(dir, "\xEF\xBB\xBF[FEXO]\r\nFLAVOUR = crash\r\nOUTBOUND " + dir / "out" +
                             "\r\n");
  ASSERT_FALSE(r.status.stop) << r.status.message;
  // If the mark hid the header, FLAVOUR would be read as a router keyword and ignored, and the
  // flavour would not come from the file.
  EXPECT_EQ(r.s.flavour, "c");
}

TEST(FexoConfig, BackupExtension) {
  testing::ScratchDir dir;
  const char* cases[][2] = {
      {"BACKEXT = sav", ".sav"}, {"BACKEXT .Bak", ".bak"}, {"BACKEXT x", ".x"}};
  for (auto& c : cases) {
    Read r = ReadText(dir, std::string("[FEXO]\n") + c[0] + "\n");
    EXPECT_EQ(r.s.backup_extension, c[1]) << c[0];
  }
}

// SOMETHING is an error in [FEXO] but not in [MAIN], so the read passes only if the second header
// closes the empty section.
TEST(FexoConfig, EmptySectionEndsAtTheNextHeader) {
  testing::ScratchDir dir;
  Read r = ReadText(dir, "[FEXO]\n[MAIN]\nSOMETHING = 1\n");
  EXPECT_FALSE(r.status.stop) << r.status.message;
}

// Bad values and keywords give code 5, missing directories code 10. Messages that quote the line
// show it in upper case, as in "BSYTIME X", while directory messages keep the case of the path.
// RESCAN names only the directory, not the flag file.
TEST(FexoConfig, ErrorsWithTheirCodes) {
  testing::ScratchDir dir;
  struct Case {
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {"[FEXO]\nXENIAMODE yes\n", 5, "Incorrect use boolean keyword: XENIAMODE YES"},
      {"[FEXO]\nCREATELO maybe\n", 5, "Incorrect use boolean keyword: CREATELO MAYBE"},
      {"[FEXO]\nFOO = 1\n", 5, "Unknown keyword FOO = 1"},
      {"[FEXO]\nMAILDAYS 366\n", 5, "Incorrect use MAILDAYS keyword: MAILDAYS 366"},
      {"[FEXO]\nFILEDAYS -1\n", 5, "Incorrect use FILEDAYS keyword: FILEDAYS -1"},
      {"[FEXO]\nBSYTIME x\n", 5, "Incorrect use BSYTIME keyword: BSYTIME X"},
      {"[FEXO]\nFLAVOUR = XY\n", 5, "Incorrect use FLAVOUR keyword: FLAVOUR = XY"},
      {"TASKNUMBER = 5000\n", 5, "Incorrect use TASKNUMBER keyword: TASKNUMBER = 5000"},
      {"ADDRESS = 2:5020\n", 5, "Incorrect address 2:5020"},
      {"[FEXO]\nADDRESS 99999:1/1\n", 5, "Incorrect address 99999:1/1"},
      {"OUTBOUND = " + dir / "missing", 10, "Dir " + dir / "missing" + " not found"},
      {"[FEXO]\nPROTINBOUND " + dir / "nope", 10, "Dir " + dir / "nope" + " not found"},
      {"[FEXO]\nRESCAN " + dir / "no/x.flg", 10, "Dir " + dir / "no" + " not found"},
  };
  for (const Case& c : cases) {
    // Each row overwrites the same korvane.cfg, so the rows do not affect one another.
    Read r = ReadText(dir, c.text);
    EXPECT_TRUE(r.status.stop) << c.text;
    EXPECT_EQ(r.status.code, c.code) << c.text;
    EXPECT_EQ(r.status.message, c.message) << c.text;
  }
}

TEST(FexoConfig, LinePreparation) {
  setenv("FEXO_TEST_WORD", "value", 1);
  // The backspace counts as a blank, so the whole leading run goes, and the carriage return goes
  // with the trailing blanks.
  EXPECT_EQ(PrepareConfigLine("  \bkey %FEXO_TEST_WORD% \r", true), "KEY VALUE");
  EXPECT_EQ(PrepareConfigLine("Path=%FEXO_TEST_WORD%/Dir", false), "Path=value/Dir");
  // Cyrillic of code page 866: a (0xA0) to A (0x80), ya (0xEF) to YA (0x9F).
  EXPECT_EQ(PrepareConfigLine("\xA0\xEF", true), "\x80\x9F");
  // Comments as korvane cuts them.
  struct Case {
    const char* raw;
    const char* prepared;
  } cases[] = {
      {"ADDRESS = 2:5020/42 ; my node", "ADDRESS = 2:5020/42"},
      {"OUTBOUND = /ftn/out\t;tab before", "OUTBOUND = /ftn/out"},
      {"SYSOP = Joe;comment", "SYSOP = Joe;comment"},
      {"SYSOP = \"Joe ; Jim\" ; x", "SYSOP = \"Joe ; Jim\""},
      {"; whole line", ""},
      {"RESCAN = %FEXO_TEST_WORD% ;%FEXO_TEST_WORD%", "RESCAN = value"},
  };
  // A semicolon starts a comment only at the start of the line or after a blank or tab, and not
  // inside quotes: "Joe;comment" stays whole.
  for (const Case& c : cases) EXPECT_EQ(PrepareConfigLine(c.raw, false), c.prepared) << c.raw;
}

}  // namespace
}  // namespace kv
