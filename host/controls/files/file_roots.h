// Where browsing starts on this machine, for the file browser and the folder
// chooser: "/" and every mounted volume (each as its mount root ending in
// "/", with its display name), the user's folders that the registry's shell
// folder values name (or, where it holds none, the XDG folders of the same
// use), and the documents folder. Tests put a fake set in place.
//
// Threading: user-interface thread only.
#pragma once

#include <string>
#include <vector>

namespace solvan::files {

struct TFileRoot {
  std::string Path;     // ends in "/"
  std::string Caption;  // the volume's display name; "/" for the file system root
};

struct TFileRoots {
  std::vector<TFileRoot> Volumes;
  // The three shell folders of the roots level; empty when there is none.
  std::string NetworkPlaces;
  std::string Documents;
  std::string SharedDocuments;
  // The user's documents folder for the folder chooser (created when
  // missing); empty when there is none.
  std::string PersonalFolder;
};

// The machine's roots now, or the fake one a TScopedFileRoots holds.
TFileRoots CurrentFileRoots();

// Puts fake roots in place for its lifetime.
class TScopedFileRoots {
 public:
  explicit TScopedFileRoots(TFileRoots roots);
  ~TScopedFileRoots();
  TScopedFileRoots(const TScopedFileRoots&) = delete;
  TScopedFileRoots& operator=(const TScopedFileRoots&) = delete;

 private:
  const TFileRoots* previous_;
  TFileRoots roots_;
};

}  // namespace solvan::files
