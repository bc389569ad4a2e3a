// The TV engine's automation base and its type library handle. Every engine
// object answers IDispatch from the engine's own library SolvanTV, which the
// server loads once for each time it is loaded into a process.
//
// Threading: the handle is taken at the server's load and let go at its
// unload, under a lock, and may be read from any thread; each engine object
// is used on the thread that made it (apartment model) and locks nothing.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"

namespace solvan::tv {

// The server's load: the first call (of nested ones) loads the suite's
// library when the process has none, then locates the engine's library
// (version 1.0, locale 0) through the registry and loads it. A failure is
// written to standard error as "Failed to load type library : " and the
// reason, and start-up goes on without the library.
void AcquireTVTypeLibrary();
// The server's unload: the last call lets the library go.
void ReleaseTVTypeLibrary();
// For tools that link the engine without its server: holds the suite's and
// the engine's libraries from these files for the rest of the process.
void UseTVTypeLibraryFiles(const std::string& suite_file, const std::string& tv_file);
// The loaded library; throws ComError "Failed to load type library : %s"
// when the load failed or was not made.
solvan::com::ComPtr<ITypeLib> RequireTVTypeLibrary();

}  // namespace solvan::tv

// The base of every automation object of the engine: IDispatch for the one
// interface the derived class names, from the engine's library; counting
// always on. Construction fails when the library is not loaded.
class TSolvanTVObject : public TSolvanIntfObject {
 public:
  explicit TSolvanTVObject(const IID& iid);
};

// An engine object answering Interfaces... (and their bases).
template <class... Interfaces>
using TSolvanTVImpl = solvan::objects::TSolvanIntfImpl<TSolvanTVObject, Interfaces...>;
