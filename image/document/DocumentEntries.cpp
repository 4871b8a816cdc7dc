// The record entries of an image document (parameters, properties, metadata,
// converters) and the steps that hand properties and metadata to the pages.
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

namespace Image {

namespace {

// Moves the parameters, properties, metadata and converters of a document between memory and one
// folder entry each. Stores write a whole new entry file and then mark the member as loaded or
// renew its stored copy; loads of the last three run once, guarded by such a flag. Loading
// properties or metadata also hands them to the page images that exist. For the parameters a
// second copy, storedParams, holds the last state read or written, and RefreshParameters needs it
// to tell this object's changes from those made by others.
constexpr int MetadataRecordVersion = 0;

const Twk::CUnicodeString DocumentTagName( u"doc/documentTag" );

} // namespace

// The folder check runs each time a path is built, so reads and writes that ask here for their
// path pass it before they touch the entry.
Twk::CUnicodeString CImageDocumentImpl::EntryPath( const Twk::CUnicodeString& name ) const
{
	TWK_ASSERT( !folderPath.IsEmpty() );
	CheckFolderUnchanged();
	return Twk::FileSystem::Merge( folderPath, name );
}

// If the callback throws, the file writer discards its temporary file and the previous entry stays
// as it was.
void CImageDocumentImpl::WriteRecordEntry( const Twk::CUnicodeString& name, const std::function<void( Twk::CArchive& )>& write, bool flush )
{
	WriteFileAtomically( EntryPath( name ), [&write]( Twk::CBaseFile& file ) {
		Twk::CArchive archive( file, Twk::CArchive::store );
		write( archive );
		// What the archive still holds must reach the file before the commit closes and renames
		// it.
		archive.Flush();
	}, flush );
}

void CImageDocumentImpl::StoreParameters( bool flush )
{
	TWK_ASSERT( params != nullptr );
	WriteRecordEntry( ParametersEntryName, [this]( Twk::CArchive& archive ) { params->Serialize( archive ); }, flush );
	// A clone, because later edits of params must not change the state they are compared with.
	storedParams = params->Clone();
}

void CImageDocumentImpl::StoreProperties( bool flush )
{
	TWK_ASSERT( properties != nullptr );
	// Serialised in memory first, so that the bytes remembered below are exactly the bytes
	// written.
	Twk::CMemoryFile record;
	{
		Twk::CArchive archive( record, Twk::CArchive::store );
		properties->Serialize( archive );
		archive.Flush();
	}
	WriteFileAtomically( EntryPath( PropertiesEntryName ), [&record]( Twk::CBaseFile& file ) {
		file.Write( record.Bytes().data(), record.Bytes().size() );
	}, flush );
	storedPropertiesBytes.assign( record.Bytes().begin(), record.Bytes().end() );
	propertiesLoaded = true;
}

void CImageDocumentImpl::StoreMetadata( bool flush )
{
	WriteRecordEntry( MetadataEntryName, [this]( Twk::CArchive& archive ) {
		TWK_ASSERT( archive.IsStoring() );
		archive.SerializeVersion( MetadataRecordVersion );
		// The flag, 1 or 0, lets a document without metadata be stored too; ReadMetadataRecord
		// expects version, flag and object in this order.
		archive << static_cast<int32_t>( metadata != nullptr ? 1 : 0 );
		if( metadata != nullptr ) {
			archive.WriteObject( metadata.Ptr() );
		}
	}, flush );
	metadataLoaded = true;
}

void CImageDocumentImpl::StoreConverters( bool flush )
{
	TWK_ASSERT( converters != nullptr );
	WriteRecordEntry( ConvertersEntryName, [this]( Twk::CArchive& archive ) { converters->Serialize( archive ); }, flush );
	convertersLoaded = true;
}

bool CImageDocumentImpl::ReadParameters( CDocumentParams& target ) const
{
	const Twk::CUnicodeString path = EntryPath( ParametersEntryName );
	if( !Twk::FileSystem::AccessFile( path ) ) {
		return false;
	}
	Twk::CFile file;
	OpenEntryFile( file, path );
	Twk::CArchive archive( file, Twk::CArchive::load );
	target.Serialize( archive );
	return true;
}

bool CImageDocumentImpl::TakeUpParameters()
{
	// Read into a new object, so that a failed read leaves params and storedParams as they were.
	const Twk::CPtr<CDocumentParams> stored( new CDocumentParams );
	if( !ReadParameters( *stored ) ) {
		return false;
	}
	params = stored;
	storedParams = stored->Clone();
	return true;
}

// Merges three states: the entry as it is now, storedParams as the common base, and params with
// this object's changes since that base. Returns the entry as read, without those changes, or null
// when there is no entry.
Twk::CPtr<CDocumentParams> CImageDocumentImpl::RefreshParameters()
{
	const Twk::CPtr<CDocumentParams> stored( new CDocumentParams );
	if( !ReadParameters( *stored ) ) {
		return nullptr;
	}
	// With nothing read or written yet, every field is this object's own.
	if( storedParams != nullptr ) {
		const Twk::CPtr<CDocumentParams> merged = stored->Clone();
		merged->TakeChanges( *storedParams, *params );
		// Objects that others removed or replaced meanwhile leave the cache.
		for( auto cached = auxiliaryCache.begin(); cached != auxiliaryCache.end(); ) {
			const auto seen = storedParams->AuxiliaryFiles.find( cached->first );
			const auto now = merged->AuxiliaryFiles.find( cached->first );
			// A cached object goes if the base knew its key and the merged value is missing or
			// different. With A in the base, a merged A keeps it and a merged B drops it; a key
			// the base lacks was added here and stays.
			const bool gone = seen != storedParams->AuxiliaryFiles.end() && ( now == merged->AuxiliaryFiles.end() || now->second != seen->second );
			cached = gone ? auxiliaryCache.erase( cached ) : std::next( cached );
		}
		params = merged;
		// The base becomes the entry as read, not the merge, so changes not yet written still
		// count as changes at the next refresh.
		storedParams = stored->Clone();
	}
	return stored;
}

void CImageDocumentImpl::LoadProperties()
{
	if( propertiesLoaded ) {
		return;
	}
	{
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		const Twk::CUnicodeString path = EntryPath( PropertiesEntryName );
		if( Twk::FileSystem::AccessFile( path ) ) {
			// Read into a new set, so that a damaged record changes nothing.
			Twk::CPtr<IPropertySet> loaded;
			Twk::CArray<unsigned char> bytes;
			ReadPropertiesEntry( loaded, bytes );
			properties = loaded;
			storedPropertiesBytes = std::move( bytes );
		} else {
			// A missing entry means no properties, so the set and the remembered bytes are emptied
			// together.
			properties->RemoveAll();
			storedPropertiesBytes.clear();
		}
	}
	// Set before the call below, which asserts it.
	propertiesLoaded = true;
	AttachPropertiesToPageImages();
}

void CImageDocumentImpl::LoadMetadata()
{
	// On a document that is not open nothing is loaded and the flag stays false, so a later call
	// can still load.
	if( metadataLoaded || !open ) {
		return;
	}
	{
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		const Twk::CUnicodeString path = EntryPath( MetadataEntryName );
		if( Twk::FileSystem::AccessFile( path ) ) {
			Twk::CFile file;
			OpenEntryFile( file, path );
			Twk::CArchive archive( file, Twk::CArchive::load );
			metadata = ReadMetadataRecord( archive );
		} else {
			metadata.Release();
		}
	}
	// Null here means a missing entry or a record with flag 0; both get a new root that carries
	// the document tag.
	if( metadata == nullptr ) {
		const Twk::CMemoryManagerSwitcher onDefaultHeap;
		Twk::CPtr<IMetadata> root = Twk::CreateObject<IMetadata>( u"Image.RootMetadata" );
		AddDocumentTag( root.Ptr() );
		metadata = root;
	}
	metadataLoaded = true;
	AttachMetadataToPageImages();
}

// Opens the entry without asking whether it exists, so a missing one is not taken for an empty set
// as it is with the properties.
void CImageDocumentImpl::LoadConverters()
{
	if( convertersLoaded ) {
		return;
	}
	Twk::CPtr<CDocumentCoordinateConverters> loaded;
	{
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		loaded = new CDocumentCoordinateConverters;
		Twk::CFile file;
		OpenEntryFile( file, EntryPath( ConvertersEntryName ) );
		Twk::CArchive archive( file, Twk::CArchive::load );
		loaded->Serialize( archive );
	}
	// Converters that do not fit the parameters are refused and not kept.
	loaded.Swap( converters );
	convertersLoaded = true;
	// The check takes no argument and judges the member, so the new set had to be swapped in
	// first; on refusal the second swap restores the former one.
	if( !AreConvertersConsistent() ) {
		loaded.Swap( converters );
		convertersLoaded = false;
		Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, folderPath );
	}
}

Twk::CPtr<IMetadata> CImageDocumentImpl::ReadMetadataRecord( Twk::CArchive& archive ) const
{
	TWK_ASSERT( archive.IsLoading() );
	archive.SerializeVersion( MetadataRecordVersion );
	int32_t present = 0;
	archive >> present;
	if( present == 0 ) {
		return nullptr;
	}
	// The caller has switched to the image heap; the metadata objects are made on the default
	// heap, as a new root is.
	const Twk::CMemoryManagerSwitcher onDefaultHeap;
	Twk::CPtr<IMetadata> loaded = archive.ReadObjectAs<IMetadata>();
	// The flag promised an object, so null means the record contradicts itself.
	if( loaded == nullptr ) {
		archive.ThrowBadArchive();
	}
	AddDocumentTag( loaded.Ptr() );
	return loaded;
}

// Can be called repeatedly: an entry already under the tag name is kept, whatever its value.
void CImageDocumentImpl::AddDocumentTag( IMetadata* target )
{
	TWK_ASSERT( target != nullptr );
	if( target->GetEntry( DocumentTagName ) != nullptr ) {
		return;
	}
	const Twk::CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetIntegerValue( 1, MET_SLong );
	target->SetEntry( DocumentTagName, entry.Ptr() );
}

void CImageDocumentImpl::AttachPropertiesToPageImages()
{
	TWK_ASSERT( propertiesLoaded );
	const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	for( CImageWithModifiedInfo* page : { blackWhitePage.Ptr(), grayPage.Ptr(), colorPage.Ptr() } ) {
		if( page != nullptr ) {
			page->SetProperties( properties.Ptr() );
		}
	}
}

void CImageDocumentImpl::AttachPropertiesToBlackWhitePage()
{
	TWK_ASSERT( propertiesLoaded && blackWhitePage != nullptr );
	TWK_ASSERT( Twk::HasRegisteredClassName( typeid( *properties ) ) );
	const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	blackWhitePage->SetProperties( properties.Ptr() );
}

void CImageDocumentImpl::AttachMetadataToPageImages()
{
	TWK_ASSERT( metadataLoaded );
	const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	for( CImageWithModifiedInfo* page : { blackWhitePage.Ptr(), grayPage.Ptr(), colorPage.Ptr() } ) {
		if( page != nullptr ) {
			page->SetMetadata( metadata.Ptr() );
		}
	}
}

} // namespace Image
