// What the TV modules' display tests share: the real program from the
// shipped template's home menu with one module linked in beside it, a file
// tuner configured for lineup 1, the TV engine's class and type library in
// the program's registry and lineup 1 saved through the engine. The zone is
// UTC.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "testing/guide_listings.h"
#include "platform/com/com_runtime.h"
#include "platform/typelib/typelib.h"
#include "testing/program_display.h"

namespace tvmodtest {

class ModuleDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  using ProgramDisplayTest::ProgramDisplayTest;

  // False when the test is skipped or failed on the way.
  bool SetUpModule(const std::string& folder, const std::string& name, std::initializer_list<const char*> files) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return false;
    LinkMainMenu(MAIN_MENU_FOLDER);
    LinkPlugin(folder, name, files);
    std::filesystem::create_directories(base_ + "root/tv/graphs");
    std::filesystem::copy_file(FILE_TUNER_GRAPH, base_ + "root/tv/graphs/menu-file-tuner.stv-graph");
    std::filesystem::create_directories(base_ + "data/tv/streams/menu");
    std::ofstream(base_ + "data/tv/streams/menu/506000.ts");
    std::ofstream(base_ + "data/tuner-configuration.xml")
        << "<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" instance=\"0\" "
           "graph=\"menu-file-tuner\" id=\"file-tuner\"/></group></tuner-config>";
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file))) {
        ADD_FAILURE() << "cannot register " << file;
        return false;
      }
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    if (server_->register_server()() != S_OK) {
      ADD_FAILURE() << "cannot register the TV engine";
      return false;
    }
    if (guidetest::SaveLineup("Module") != 1) {
      ADD_FAILURE() << "the lineup is not lineup 1";
      return false;
    }
    return true;
  }
  void TearDown() override {
    ProgramDisplayTest::TearDown();
    server_.reset();
  }

 private:
  std::shared_ptr<solvan::com::ComLibrary> server_;
};

}  // namespace tvmodtest
