/*
 * Writes model records and other bytes into package folders through a temporary file, and changes
 * which packages the library searches. A change of the search setting is followed by a release of
 * the cached models.
 */
#include "tools/fit/ModelFiles.h"

#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/module/Settings.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Settings.h"

namespace Fit {

namespace {

void ReleaseCachedModels()
{
	Image::CreateObject<Image::IPatternsReleaser>( u"Image.TolvarenCorePatternsReleaser" )->ReleasePatternsManager();
}

} // namespace

void WriteModelFile( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name, const Orlix::IModel& model )
{
	WriteFile( folder, name, Image::SaveModelRecord( &model ) );
}

void WriteFile( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name, const std::vector<uint8_t>& bytes )
{
	const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, name );
	// The fresh GUID keeps two writers of one path from sharing a temporary file, and staying
	// beside the target makes the last step a plain rename.
	const Twk::CUnicodeString written = path + u"." + Twk::UnicodeStr( Twk::CreateGuid() ) + u".part";
	try {
		Twk::CFile file( written, Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modeWrite );
		file.Write( bytes.data(), bytes.size() );
		file.Flush();
		file.Close();
		// Comes after the close, so the final name appears only once all the bytes have been
		// written.
		Twk::FileSystem::Rename( written, path );
	} catch( ... ) {
		// The failure may have come before the file was created, so its existence is checked
		// first; the caller then gets the original error.
		if( Twk::FileSystem::FileExists( written ) ) {
			Twk::FileSystem::Remove( written );
		}
		throw;
	}
}

void SearchPatternsFirst( const Twk::CUnicodeString& packages )
{
	// Set before the release, so that models loaded after it are looked up under the new packages.
	Twk::SetSetting( Image::Setup::Section, u"PatternsFolders", packages );
	ReleaseCachedModels();
}

void SearchSharedPatternsOnly()
{
	Twk::RemoveSetting( Image::Setup::Section, u"PatternsFolders" );
	ReleaseCachedModels();
}

} // namespace Fit
