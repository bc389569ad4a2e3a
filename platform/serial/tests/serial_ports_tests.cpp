// Which serial ports the machine offers, over pseudo-terminals named by the
// environment and a device folder of the test's own.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"
#include "testing/temp_folder.h"

namespace {

using solvan::serial::EnumComPorts;
using Ports = std::vector<int32_t>;

// A pseudo-terminal pair; the slave's path stands for a serial device.
class TPty {
 public:
  TPty() {
    char name[256] = {};
    EXPECT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  ~TPty() {
    ::close(slave_);
    ::close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

class SerialPortsTest : public ::testing::Test {
 protected:
  SerialPortsTest() { Clear(); }
  ~SerialPortsTest() override { Clear(); }
  static void Clear() {
    for (int n = 0; n <= 12; ++n) ::unsetenv(("SOLVAN_COM" + std::to_string(n)).c_str());
  }
  void Map(int n, const std::string& device) { ::setenv(("SOLVAN_COM" + std::to_string(n)).c_str(), device.c_str(), 1); }

  solvan::testing::TempFolder folder_{"serial-ports"};
};

TEST_F(SerialPortsTest, MappedTerminalsComeInTheEnvironmentsOrderThenUartsByNumber) {
  TPty a, b, c;
  // Variables set in this order are listed so (setenv appends new ones).
  Map(3, a.Path());
  Map(1, b.Path());
  Map(7, folder_.Write("plain-file", "x"));  // exists, no terminal
  Map(8, folder_.File("missing"));
  Map(0, c.Path());                           // no port 0
  ::setenv("SOLVAN_COM9", "", 1);             // empty: not mapped
  ::setenv("SOLVAN_COM04", c.Path().c_str(), 1);  // not the name of port 4
  // The probed folder: pseudo-terminals are terminals without a UART.
  std::filesystem::create_symlink(c.Path(), folder_.File("ttyS4"));
  folder_.Write("ttyS5", "");
  EXPECT_EQ(EnumComPorts(folder_.Path()), (Ports{3, 1}));
  EXPECT_EQ(EnumComPorts(folder_.File("no-such-folder/")), (Ports{3, 1}));
  Clear();
  EXPECT_EQ(EnumComPorts(folder_.Path()), Ports{});
}

TEST_F(SerialPortsTest, AUartPortIsListedOnceAndNotWhereAVariableNamesItsNumber) {
  // A port of the machine whose UART the kernel found, where there is one.
  std::string uart;
  for (int k = 0; k < 4 && uart.empty(); ++k) {
    const std::string link = folder_.File("ttyS" + std::to_string(k)), device = "/dev/ttyS" + std::to_string(k);
    std::filesystem::create_symlink(device, link);
    if (EnumComPorts(folder_.Path()) == Ports{k + 1}) uart = device;
    std::filesystem::remove(link);
  }
  if (uart.empty()) GTEST_SKIP() << "no serial port with a UART on this machine";
  TPty pty;
  std::filesystem::create_symlink(uart, folder_.File("ttyS1"));
  std::filesystem::create_symlink(uart, folder_.File("ttyS0"));
  EXPECT_EQ(EnumComPorts(folder_.Path()), (Ports{1, 2}));
  Map(2, pty.Path());
  EXPECT_EQ(EnumComPorts(folder_.Path()), (Ports{2, 1}));
  Map(1, folder_.File("missing"));
  EXPECT_EQ(EnumComPorts(folder_.Path()), (Ports{2}));
}

}  // namespace
