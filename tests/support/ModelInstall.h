// Model packages for the tests: a folder (or zip) installed as the package
// that the model lookups search first, or models written by our writer
// into a new folder installed so; each change drops the cached models, so
// the objects made next load what is installed. Without an installation
// the shared packages (the example packages and the fitted models of the
// build's share/image) are searched alone.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Orlix {
class IModel;
}

namespace ModelInstall {

using CNamedModels = std::vector<std::pair<Twk::CUnicodeString, Twk::CPtr<Orlix::IModel>>>;
using CNamedFiles = std::vector<std::pair<Twk::CUnicodeString, std::vector<uint8_t>>>;

void InstallPackage( const Twk::CUnicodeString& package );
// The models' records, each under its name, in a new temporary folder; its path.
Twk::CUnicodeString InstallModels( const CNamedModels& models );
// Model files of the bytes (CNN storages, say), each under its name, in a new
// temporary folder; its path.
Twk::CUnicodeString InstallFiles( const CNamedFiles& files );
// The shared packages alone are searched again.
void Uninstall();

} // namespace ModelInstall
