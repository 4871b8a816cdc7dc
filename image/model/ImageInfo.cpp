/*
 * Holds an image's size, resolutions, metadata and properties, and turns them into archive records
 * and back. The Set methods for metadata and properties store a private copy, while the Share
 * methods store the caller's own object after CheckRegistered. StoreRecord writes only the newest
 * layout; LoadRecord branches on the stored version and leaves versions 0 to 2 to LoadLegacyTail.
 * That path builds its tree with CreateMetadataFromLegacyInfo, so old scanner and EXIF records end
 * up as ordinary metadata. Reads must follow the order of the writes exactly.
 */
#include "image/model/ImageInfo.h"

#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"
#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <typeinfo>

namespace Image {

TWK_REGISTER_CLASS( CImageInfo, u"Image.ImageInfo" );

namespace {

constexpr int CurrentInfoVersion = 4;
// The first version with presence flags and objects by class name.
constexpr int FlaggedObjectsVersion = 3;

constexpr int32_t HasMetadataFlag = 16;
constexpr int32_t HasPropertiesFlag = 8;
// Legacy flags of versions 0 to 2.
constexpr int32_t HasScannerInfoFlag = 2;
constexpr int32_t HasExifInfoFlag = 4;
// The same bit as HasPropertiesFlag, but different data follows it: from version 3 on an object
// with its class name, before that a bare CPropertySetImpl record. The version must be known
// before this bit is acted on.
constexpr int32_t HasLegacyPropertiesFlag = 8;

const char16_t* const RootMetadataClass = u"Image.RootMetadata";
const char16_t* const StandalonePropertySetClass = u"Properties.StandalonePropertySet";

// StoreRecord writes shared objects by class name, so one without a registered name could not be
// created again on loading. Null passes, because sharing null is how a member is cleared.
void CheckRegistered( const Twk::IObject* object )
{
	// typeid of the dereferenced pointer gives the object's real class, not IObject, so the null
	// test has to come first.
	if( object != nullptr && !Twk::HasRegisteredClassName( typeid( *object ) ) ) {
		TWK_INTERNAL_ERROR( "an info can share only objects of registered classes" );
	}
}

// A flagged object of the record: it must be there and implement T, checked
// before it reads its own record.
template<class T>
Twk::CPtr<T> ReadFlaggedObject( Twk::CArchive& archive )
{
	const Twk::CPtr<Twk::IObject> object = archive.BeginReadObject();
	Twk::CPtr<T> result( dynamic_cast<T*>( object.Ptr() ) );
	if( result == nullptr ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	// result points to the same object, so it is filled by this call too.
	object->Serialize( archive );
	return result;
}

int32_t ReadResolution( Twk::CArchive& archive )
{
	int32_t resolution = 0;
	archive >> resolution;
	// Setters assert this range for their callers; a negative number in an archive is bad data and
	// is reported through the archive.
	if( resolution < 0 ) {
		archive.ThrowBadArchive();
	}
	return resolution;
}

} // namespace

CImageInfo::CImageInfo( int width, int height, int horizontalResolution, int verticalResolution ) :
	width( width ),
	height( height ),
	horizontalResolution( horizontalResolution ),
	verticalResolution( verticalResolution )
{
	TWK_ASSERT( horizontalResolution >= 0 && verticalResolution >= 0 );
}

CImageInfo::CImageInfo( const IImageInfo* source, bool copyProperties )
{
	TWK_ASSERT( source != nullptr );
	TWK_ASSERT( source->GetHorizontalResolution() >= 0 && source->GetVerticalResolution() >= 0 );
	width = source->GetWidth();
	height = source->GetHeight();
	horizontalResolution = source->GetHorizontalResolution();
	verticalResolution = source->GetVerticalResolution();
	// GetMetadata returns its pointer by value. The temporary lives to the end of the statement,
	// so the raw pointer stays valid until the member holds the object.
	ShareMetadata( source->GetMetadata().Ptr() );
	if( copyProperties ) {
		SetProperties( source->GetProperties().Ptr() );
	} else {
		ShareProperties( source->GetProperties().Ptr() );
	}
}

void CImageInfo::SetResolution( int resolution )
{
	TWK_ASSERT( resolution >= 0 );
	horizontalResolution = resolution;
	verticalResolution = resolution;
}

void CImageInfo::SetHorizontalResolution( int resolution )
{
	TWK_ASSERT( resolution >= 0 );
	horizontalResolution = resolution;
}

void CImageInfo::SetVerticalResolution( int resolution )
{
	TWK_ASSERT( resolution >= 0 );
	verticalResolution = resolution;
}

void CImageInfo::SetMetadata( const IMetadata* source )
{
	if( source == nullptr ) {
		metadata.Release();
		return;
	}
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<IMetadata> copy = CreateObject<IMetadata>( RootMetadataClass );
	copy->CopyFrom( source );
	// Assigned only after CopyFrom has finished: a failed copy leaves the old metadata in place,
	// and source may even be the metadata held now.
	metadata = copy;
}

void CImageInfo::SetProperties( const IPropertySet* source )
{
	if( source == nullptr ) {
		properties.Release();
		return;
	}
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<IPropertySet> copy = CreateObject<IPropertySet>( StandalonePropertySetClass );
	copy->CopyFrom( source );
	properties = copy;
}

void CImageInfo::ShareMetadata( IMetadata* shared )
{
	CheckRegistered( shared );
	metadata = shared;
}

void CImageInfo::ShareProperties( IPropertySet* shared )
{
	CheckRegistered( shared );
	properties = shared;
}

void CImageInfo::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		StoreRecord( archive );
	} else {
		LoadRecord( archive );
	}
}

void CImageInfo::StoreRecord( Twk::CArchive& archive ) const
{
	archive.SerializeVersion( CurrentInfoVersion );
	archive << int32_t{ width } << int32_t{ height } << int32_t{ horizontalResolution } << int32_t{ verticalResolution };
	// With both objects present the flags are 16 + 8 = 24, with properties alone 8. The objects
	// follow in the order metadata, properties, and LoadRecord relies on that.
	const int32_t flags = ( metadata != nullptr ? HasMetadataFlag : 0 ) | ( properties != nullptr ? HasPropertiesFlag : 0 );
	archive << flags;
	if( metadata != nullptr ) {
		archive.WriteObject( metadata.Ptr() );
	}
	if( properties != nullptr ) {
		archive.WriteObject( properties.Ptr() );
	}
}

void CImageInfo::LoadRecord( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CurrentInfoVersion );
	// Versions 0 to 3 start with one more 32-bit number, which must be consumed although its value
	// is not kept. Version 4 starts with the width.
	if( version <= FlaggedObjectsVersion ) {
		int32_t dropped = 0;
		archive >> dropped;
	}
	archive >> width >> height;
	horizontalResolution = ReadResolution( archive );
	verticalResolution = ReadResolution( archive );
	if( version < FlaggedObjectsVersion ) {
		LoadLegacyTail( archive );
		return;
	}
	int32_t flags = 0;
	archive >> flags;
	// Released before the flag is tested, so that loading into an info already in use does not
	// keep old metadata the record lacks.
	metadata.Release();
	if( ( flags & HasMetadataFlag ) != 0 ) {
		metadata = ReadFlaggedObject<IMetadata>( archive );
	}
	properties.Release();
	if( ( flags & HasPropertiesFlag ) != 0 ) {
		properties = ReadFlaggedObject<IPropertySet>( archive );
	}
}

void CImageInfo::LoadLegacyTail( Twk::CArchive& archive )
{
	// INT32_MAX is the largest value that the cast to int below can take unchanged.
	const uint64_t sourceFileFormat = archive.ReadCompact( INT32_MAX );
	int32_t flags = 0;
	archive >> flags;
	Twk::CPtr<ImageLegacy::CScannerInfo> scannerInfo;
	if( ( flags & HasScannerInfoFlag ) != 0 ) {
		scannerInfo = new ImageLegacy::CScannerInfo;
		scannerInfo->Serialize( archive );
	}
	Twk::CPtr<ImageLegacy::CExifInfo> exifInfo;
	if( ( flags & HasExifInfoFlag ) != 0 ) {
		exifInfo = new ImageLegacy::CExifInfo;
		exifInfo->Serialize( archive );
	}
	// Runs even when neither flag was set, so the source file format is carried over in every
	// case.
	metadata = CreateMetadataFromLegacyInfo( static_cast<int>( sourceFileFormat ), scannerInfo.Ptr(), exifInfo.Ptr() );
	properties.Release();
	if( ( flags & HasLegacyPropertiesFlag ) != 0 ) {
		CPropertySetImpl loaded;
		loaded.Serialize( archive );
		// loaded is a local object that ends with this block, so it has to be copied; sharing it
		// would leave a dangling pointer.
		SetProperties( &loaded );
	}
}

Twk::CPtr<IMetadata> CreateMetadataFromLegacyInfo( int sourceFileFormat, const ImageLegacy::CScannerInfo* scannerInfo,
	const ImageLegacy::CExifInfo* exifInfo )
{
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<IMetadata> root = CreateObject<IMetadata>( RootMetadataClass );
	if( scannerInfo != nullptr ) {
		Twk::CPtr<CMetadata> img( new CMetadata );
		scannerInfo->ToMetadataEntries( img.Ptr() );
		root->SetChild( u"img", img.Ptr() );
	}
	if( exifInfo != nullptr ) {
		Twk::CPtr<CMetadata> ifd( new CMetadata );
		Twk::CPtr<CMetadata> exif( new CMetadata );
		exifInfo->ToMetadataEntries( ifd.Ptr(), exif.Ptr() );
		// Nesting exif in ifd, and ifd in the root below, is what gives the path "ifd/exif".
		ifd->SetChild( u"exif", exif.Ptr() );
		root->SetChild( u"ifd", ifd.Ptr() );
	}
	Twk::CPtr<CMetadataEntry> format( new CMetadataEntry );
	format->SetIntegerValue( sourceFileFormat, MET_SLong );
	root->SetEntry( u"img/sourceFileFormat", format.Ptr() );
	return root;
}

} // namespace Image
