// The framework's module frame. A module is a shared object whose raw entry
// (a constructor that runs before its other static initializers) records its
// handle, opens its static part and announces its DllMain; the framework calls
// DllMain after the module's static initializers (attach) and before they are
// undone (detach). DllMain registers the module's start-up and shut-down
// callbacks; an error raised while the static part was open fails the load.
//
// A module handle is the address at which the shared object is mapped.
#pragma once

#include "framework/String.h"

#include <functional>
#include <vector>

namespace Twk {

using TModuleHandle = void*;
using TModuleHandleGetter = TModuleHandle ( * )();
using TModuleCallback = void ( * )();

enum TModuleEntryReason { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1 };
using TModuleEntry = bool ( * )( TModuleHandle module, int reason );

constexpr int FrameworkVersion = 12014;
// The version this framework reports to its modules.
int GetFrameworkVersion();

// Static part: errors raised by static initializers while it is open are held
// and reported by HasStaticPartError. Each module has its own part: the calling
// module's open part, or the part last closed, is the one meant.
void BeginStaticPart();
void EndStaticPart();
bool HasStaticPartError();
// Runs a static initializer's work; an error it raises becomes a static-part
// error when a part is open and goes to the trace otherwise.
void RunStaticInitializer( const std::function<void()>& work ) noexcept;

void RegisterModule( TModuleHandle module, TModuleCallback onStart, TModuleCallback onStop );
void UnregisterModule( TModuleHandle module );
void AddNotUnloadingResourceModule( TModuleHandle module );
void RemoveResourceModule( TModuleHandle module );
bool IsResourceModule( TModuleHandle module );

// Called by a module's raw entry at process attach: the framework calls entry
// with DLL_PROCESS_ATTACH once the module's static initializers have run.
void AnnounceModule( TModuleHandle module, TModuleEntry entry );

// The handle of the module that holds address; the main program's for an
// address outside every shared object.
TModuleHandle GetModuleHandleOf( const void* address );
TModuleHandle GetMainModuleHandle();
// The file path of a module.
CUnicodeString GetModulePath( TModuleHandle module );

// Host operations.
// Loads a module by absolute path, attaches it (and every module it pulled in)
// and starts it when the framework is started. A load that fails raises
// ERR_MODULE_LOAD_FAILED and leaves nothing of the module behind.
TModuleHandle LoadModule( const CUnicodeString& path );
// Stops, detaches and unloads a module that LoadModule loaded. Every step runs;
// the first error of a shut-down callback is raised after the last.
void UnloadModule( TModuleHandle module );
// Attaches the modules linked to the program and calls every registered
// module's start-up callback, in load order.
void StartUp();
// Calls the shut-down callbacks of started modules, newest first, and removes
// the process's temporary root. Every step runs; the first error of a callback
// is raised after the last.
void ShutDown();
bool IsStarted();
std::vector<TModuleHandle> GetRegisteredModules();

namespace Testing {
// Makes GetFrameworkVersion report another version (0 restores the real one).
void SetReportedFrameworkVersion( int version );
} // namespace Testing

} // namespace Twk
