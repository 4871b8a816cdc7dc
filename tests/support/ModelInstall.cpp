/*
 * Puts test models where the lookups find them: models or raw bytes are written one by one into a
 * new temporary folder, which then goes first in the pattern search until Uninstall.
 */
#include "tests/support/ModelInstall.h"

#include "tools/fit/ModelFiles.h"

#include "framework/FileSystem.h"

namespace ModelInstall {

void InstallPackage( const Twk::CUnicodeString& package )
{
	Fit::SearchPatternsFirst( package );
}

Twk::CUnicodeString InstallModels( const CNamedModels& models )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	for( const auto& [name, model] : models ) {
		Fit::WriteModelFile( folder, name, *model );
	}
	// Installed after the writing, so a write that throws leaves the search as it was.
	InstallPackage( folder );
	return folder;
}

Twk::CUnicodeString InstallFiles( const CNamedFiles& files )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	for( const auto& [name, bytes] : files ) {
		Fit::WriteFile( folder, name, bytes );
	}
	InstallPackage( folder );
	return folder;
}

void Uninstall()
{
	Fit::SearchSharedPatternsOnly();
}

} // namespace ModelInstall
