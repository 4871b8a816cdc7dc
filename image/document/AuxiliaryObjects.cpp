// Auxiliary objects of an image document: one archive file per stored object
// in the folder, recorded in the parameters, and a cache of the objects set or
// read since the document was opened.
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Image {

namespace {

// Characters no file name may hold where documents travel.
bool IsFileNameSymbol( char16_t c )
{
	return c >= 32 && std::u16string_view( u"<>:\"/\\|?*" ).find( c ) == std::u16string_view::npos;
}

// GUID names are unique; a few tries only guard against a folder full of them.
constexpr int MaxGuidNameTries = 16;

} // namespace

bool CImageDocumentImpl::IsAuxFileNameFree( const Twk::CUnicodeString& fileName ) const
{
	TWK_ASSERT( !fileName.Trimmed().IsEmpty() );
	for( const char16_t c : fileName.Units() ) {
		if( !IsFileNameSymbol( c ) ) {
			return false;
		}
	}
	if( !IsUsableAuxiliaryFileName( fileName ) ) {
		return false;
	}
	for( const auto& [name, recorded] : params->AuxiliaryFiles ) {
		if( recorded.CompareNoCase( fileName ) == 0 ) {
			return false;
		}
	}
	// A file left without its record (by a crash) keeps its name too.
	struct stat info;
	return ::lstat( EntryPath( fileName ).ToUtf8().c_str(), &info ) != 0 && errno == ENOENT;
}

Twk::CUnicodeString CImageDocumentImpl::WriteAuxObjectFile( const Twk::CUnicodeString& name, IAuxiliaryData* object )
{
	TWK_ASSERT( object != nullptr );
	if( !object->QueryFlag() ) {
		return Twk::CUnicodeString();
	}
	TWK_ASSERT( !name.IsEmpty() );
	Twk::CUnicodeString fileName = name + u"." + AuxiliaryObjectExtension;
	for( int tries = 0; !IsAuxFileNameFree( fileName ); tries++ ) {
		TWK_ASSERT( tries < MaxGuidNameTries );
		fileName = Twk::FileSystem::ReplaceExt( Twk::UnicodeStr( Twk::CreateGuid() ), AuxiliaryObjectExtension );
	}
	WriteFileAtomically( EntryPath( fileName ), [object]( Twk::CBaseFile& file ) {
		Twk::CArchive archive( file, Twk::CArchive::store );
		archive.WriteObject( object );
		archive.Flush();
	}, true );
	// The record follows the whole file: a crash here leaves a file without
	// record, never a record without file.
	Twk::FaultPoint( "AuxiliaryObjects.FileWritten" );
	return fileName;
}

void CImageDocumentImpl::WriteAuxObject( const Twk::CUnicodeString& name, IAuxiliaryData* object )
{
	TWK_ASSERT( params->AuxiliaryFiles.count( name ) == 0 );
	const Twk::CUnicodeString fileName = WriteAuxObjectFile( name, object );
	if( fileName.IsEmpty() ) {
		return;
	}
	params->AuxiliaryFiles[name] = fileName;
	if( open ) {
		try {
			StoreParameters( true );
		} catch( ... ) {
			params->AuxiliaryFiles.erase( name );
			throw;
		}
	}
}

void CImageDocumentImpl::ReadAuxObject( Twk::CPtr<IAuxiliaryData>& object, const Twk::CUnicodeString& name )
{
	TWK_ASSERT( auxiliaryCache.count( name ) == 0 );
	object.Release();
	const auto recorded = params->AuxiliaryFiles.find( name );
	if( recorded == params->AuxiliaryFiles.end() ) {
		return;
	}
	if( !IsUsableAuxiliaryFileName( recorded->second ) ) {
		Twk::GenerateBadArchive( EntryPath( ParametersEntryName ) );
	}
	Twk::CPtr<IAuxiliaryData> loaded;
	{
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		Twk::CFile file;
		OpenEntryFile( file, EntryPath( recorded->second ) );
		Twk::CArchive archive( file, Twk::CArchive::load );
		loaded = archive.ReadObjectAs<IAuxiliaryData>();
		if( loaded == nullptr || !loaded->HasSize( params->PageSize ) ) {
			archive.ThrowBadArchive();
		}
	}
	auxiliaryCache[name] = loaded;
	object = loaded;
}

void CImageDocumentImpl::StorePendingAuxObjects()
{
	Twk::CArray<Twk::CUnicodeString> pending;
	for( const auto& [name, object] : auxiliaryCache ) {
		if( params->AuxiliaryFiles.count( name ) == 0 && object->QueryFlag() ) {
			pending.push_back( name );
		}
	}
	for( const Twk::CUnicodeString& name : pending ) {
		WriteAuxObject( name, auxiliaryCache.at( name ).Ptr() );
	}
}

bool CImageDocumentImpl::HasNoPendingAuxObjects() const
{
	for( const auto& [name, object] : auxiliaryCache ) {
		if( params->AuxiliaryFiles.count( name ) == 0 && object->QueryFlag() ) {
			return false;
		}
	}
	return true;
}

void CImageDocumentImpl::LoadAllAuxObjects()
{
	Twk::CArray<Twk::CUnicodeString> names;
	for( const auto& [name, fileName] : params->AuxiliaryFiles ) {
		if( auxiliaryCache.count( name ) == 0 ) {
			names.push_back( name );
		}
	}
	for( const Twk::CUnicodeString& name : names ) {
		Twk::CPtr<IAuxiliaryData> object;
		ReadAuxObject( object, name );
	}
}

void CImageDocumentImpl::SaveChangedEntries()
{
	TWK_ASSERT( HasNoPendingAuxObjects() );
	const Twk::CPtr<CDocumentParams> stored = RefreshParameters();
	if( stored == nullptr || !Twk::AreObjectsEqual( *stored, *params ) ) {
		StoreParameters( true );
	}
	if( propertiesModified ) {
		RefreshProperties();
		StoreProperties( true );
	}
}

void CImageDocumentImpl::RemoveAuxObjectFile( const Twk::CUnicodeString& name )
{
	const auto recorded = params->AuxiliaryFiles.find( name );
	if( recorded == params->AuxiliaryFiles.end() ) {
		return;
	}
	const Twk::CUnicodeString fileName = recorded->second;
	params->AuxiliaryFiles.erase( recorded );
	// The record goes first: a crash here leaves a file without record.
	if( open ) {
		try {
			StoreParameters( true );
		} catch( ... ) {
			params->AuxiliaryFiles[name] = fileName;
			throw;
		}
	}
	Twk::FaultPoint( "AuxiliaryObjects.RecordRemoved" );
	if( IsUsableAuxiliaryFileName( fileName ) ) {
		Twk::FileSystem::Remove( EntryPath( fileName ) );
	}
}

// The document's face of the auxiliary objects

Twk::CPtr<IAuxiliaryData> CImageDocumentImpl::GetAuxObject( const Twk::CUnicodeString& name )
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	const auto cached = auxiliaryCache.find( name );
	if( cached != auxiliaryCache.end() ) {
		return cached->second;
	}
	// Another object may have stored it since this one read the parameters.
	RefreshParameters();
	Twk::CPtr<IAuxiliaryData> object;
	ReadAuxObject( object, name );
	lock.Release();
	return object;
}

void CImageDocumentImpl::GetAuxObjectNames( Twk::CArray<Twk::CUnicodeString>& names ) const
{
	CheckOpen();
	names.clear();
	CDocumentFolderLock lock( folderMutex );
	for( const auto& [name, fileName] : params->AuxiliaryFiles ) {
		names.push_back( name );
	}
	lock.Release();
}

void CImageDocumentImpl::SetAuxObject( const Twk::CUnicodeString& name, IAuxiliaryData* object )
{
	TWK_ASSERT( !name.IsEmpty() );
	if( !open ) {
		// Creation caches the objects and stores them at its end.
		auxiliaryCache.erase( name );
		RemoveAuxObjectFile( name );
		if( object != nullptr ) {
			auxiliaryCache[name] = object;
		}
		return;
	}
	CDocumentFolderLock lock( folderMutex );
	// The page of what the folder holds now; a new object that does not fit
	// it changes nothing.
	RefreshParameters();
	TWK_ASSERT( object == nullptr || object->HasSize( params->PageSize ) );
	auxiliaryCache.erase( name );
	const Twk::CUnicodeString fileName = object != nullptr ? WriteAuxObjectFile( name, object ) : Twk::CUnicodeString();
	if( fileName.IsEmpty() ) {
		// Removed, or kept in memory only.
		RemoveAuxObjectFile( name );
	} else {
		// One parameters write replaces the record: before it the folder holds
		// the old object, after it the new one.
		const auto recorded = params->AuxiliaryFiles.find( name );
		const Twk::CUnicodeString oldFileName = recorded != params->AuxiliaryFiles.end() ? recorded->second : Twk::CUnicodeString();
		params->AuxiliaryFiles[name] = fileName;
		try {
			StoreParameters( true );
		} catch( ... ) {
			if( oldFileName.IsEmpty() ) {
				params->AuxiliaryFiles.erase( name );
			} else {
				params->AuxiliaryFiles[name] = oldFileName;
			}
			// A write that failed after its rename is taken up by the next
			// refresh; the file without record keeps its name till then.
			throw;
		}
		Twk::FaultPoint( "AuxiliaryObjects.RecordReplaced" );
		if( IsUsableAuxiliaryFileName( oldFileName ) ) {
			Twk::FileSystem::Remove( EntryPath( oldFileName ) );
		}
	}
	if( object != nullptr ) {
		// Cached once stored, so that a failed write leaves nothing pending.
		auxiliaryCache[name] = object;
	}
	lock.Release();
}

} // namespace Image
