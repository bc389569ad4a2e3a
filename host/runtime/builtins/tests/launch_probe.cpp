// Started by the launcher tests: sleeps PROBE_SLEEP_MS, then writes each of
// its arguments on a line of "args.txt" in its working folder.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  if (const char* ms = std::getenv("PROBE_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  std::ofstream out("args.txt.part");
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out.close();
  return std::rename("args.txt.part", "args.txt") == 0 ? 0 : 1;
}
