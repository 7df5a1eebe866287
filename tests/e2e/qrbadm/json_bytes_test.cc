// qrbadm --json on a system whose names hold bytes from 0x80 to 0xFF, as
// QRB names may: every subcommand writes one whole JSON document, valid
// UTF-8, in which each byte of a name is the code point of its value, so
// that the name's bytes come back exactly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;

const std::string name = "CAF\xe9.DLL";
const std::string dir = "\\QRB\\D\xc9V";

// The bytes of a JSON string that maps each byte to one code point.
std::string as_bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += utf8[i];
    } else {
      EXPECT_EQ(c & 0xFE, 0xC2) << "a code point above U+00FF in " << utf8;
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

class JsonBytesTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    add_module({name, dir, false, "e base", "e at 1234"});
    box.put_file('B', "MODULE.SHA",
                 "qrb-module-sha 1\npackage 1234\n6 " + host_sha256("e base") + " 9 " +
                     host_sha256("e at 1234") + " " + name + "\n");
    write_package();
  }
  RunResult qrbadm(const std::vector<std::string>& args) {
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

struct Step {
  std::vector<std::string> args;
  int status;
  // Checks on the parsed document: the name's bytes where it stands.
  std::function<void(const Json&)> check;
};

TEST_F(JsonBytesTest, EverySubcommandWritesValidUtf8OfTheNamesBytes) {
  const std::vector<Step> steps = {
      {{"--json", "plan", "B:", "C:", "D:"}, 0,
       [](const Json& d) {
         EXPECT_EQ(d["verdict"], "ready");
         EXPECT_EQ(as_bytes(d["modules"][0]["module"]), name);
         EXPECT_EQ(as_bytes(d["modules"][0]["path"]), "C:" + dir + "\\" + name);
       }},
      {{"--json", "install", "B:", "C:", "D:"}, 0,
       [](const Json& d) {
         EXPECT_EQ(d["outcome"], "applied");
         EXPECT_EQ(as_bytes(d["recorded"][0]), name);
         EXPECT_NE(as_bytes(d["installer_output"]).find(name), std::string::npos);
       }},
      {{"--json", "status", "C:"}, 0,
       [](const Json& d) {
         const Json& m = d["packages"][0]["modules"][0];
         EXPECT_EQ(as_bytes(m["module"]), name);
         EXPECT_EQ(as_bytes(m["pathname"]), dir);
         EXPECT_EQ(as_bytes(m["copy"]), "D:\\ARCHIVE\\" + name);
         EXPECT_EQ(as_bytes(d["newest"][0]["module"]), name);
       }},
      {{"--json", "verify", "C:"}, 0,
       [](const Json& d) {
         EXPECT_EQ(as_bytes(d["modules"][0]["module"]), name);
         EXPECT_EQ(d["modules"][0]["file"]["state"], "ok");
         EXPECT_EQ(as_bytes(d["modules"][0]["file"]["path"]), "C:" + dir + "\\" + name);
       }},
      {{"--json", "plan", "B:", "C:", "D:"}, 1,
       [](const Json& d) { EXPECT_EQ(d["verdict"], "refused"); }},
      {{"--json", "install", "B:", "C:", "D:"}, 0,
       [](const Json& d) { EXPECT_EQ(d["outcome"], "already_installed"); }},
      {{"--json", "--dry-run", "backout", "C:", "1234"}, 0,
       [](const Json& d) {
         EXPECT_EQ(d["outcome"], "ready");
         EXPECT_EQ(as_bytes(d["modules"][0]["module"]), name);
         EXPECT_EQ(as_bytes(d["modules"][0]["source"]), "D:\\ARCHIVE\\" + name);
       }},
      {{"--json", "backout", "C:", "1234"}, 0,
       [](const Json& d) {
         EXPECT_EQ(d["outcome"], "done");
         EXPECT_EQ(as_bytes(d["modules"][0]["path"]), "C:" + dir + "\\" + name);
       }},
      {{"--json", "status", "C:"}, 0,
       [](const Json& d) { EXPECT_EQ(d["packages"], Json::array()); }},
  };
  for (const Step& step : steps) {
    std::string shown = step.args[1];
    RunResult r = qrbadm(step.args);
    EXPECT_EQ(r.status, step.status) << shown << "\n" << r.out << r.err;
    Json doc;
    ASSERT_NO_THROW(doc = Json::parse(r.out)) << shown << ": not one JSON document:\n" << r.out;
    step.check(doc);
  }
  EXPECT_EQ(box.read_file('C', rel_path(dir, name)), "e base");
}

// A name read from the log, as the installer and qrbpack take it: every
// byte from 0x80 to 0xFF comes back through the document.
TEST_F(JsonBytesTest, EveryHighByteComesBack) {
  std::vector<LogRecord> log;
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) {
    all += static_cast<char>(b);
    if (all.size() == 16 || b == 0xFF) {
      LogRecord r = old_record(all, "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\" + all);
      log.push_back(r);
      all.clear();
    }
  }
  put_install_log(log);
  RunResult r = qrbadm({"--json", "status", "C:"});
  EXPECT_EQ(r.status, 0) << r.err;
  Json doc;
  ASSERT_NO_THROW(doc = Json::parse(r.out)) << r.out;
  const Json& modules = doc["packages"][0]["modules"];
  ASSERT_EQ(modules.size(), log.size());
  for (std::size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(as_bytes(modules[i]["module"]), field_text(log[i].module_name));
}

}  // namespace
}  // namespace qrb_e2e
