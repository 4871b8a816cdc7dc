// A shared object loaded at run time by absolute path.
#pragma once

#include "framework/String.h"

namespace Twk {

class CDll {
public:
	CDll() = default;
	~CDll();
	CDll( const CDll& ) = delete;
	CDll& operator=( const CDll& ) = delete;

	// Loads the file; false when it cannot be loaded. A path that is not
	// absolute is an internal error: no search path is ever used.
	bool Load( const CUnicodeString& path );
	void Free();
	// Forgets the module without unloading it (it stays until the process ends).
	void Abandon();
	bool IsLoaded() const { return handle != nullptr; }
	// The address of an exported symbol, or null.
	void* GetProcAddress( const char* name ) const;
	const CUnicodeString& Path() const { return path; }
	// Why the last Load failed (the loader's text); empty after a success.
	const CUnicodeString& LoadError() const { return loadError; }

private:
	void* handle = nullptr;
	CUnicodeString path;
	CUnicodeString loadError;
};

} // namespace Twk
