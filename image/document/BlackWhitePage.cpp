// The black-white page of a document: its entry (a run-length record or a G4
// TIFF file), the binarizer choice that makes it from the gray page, and the
// page getters that hand the pages out.
#include "image/binarization/BinarizationParams.h"
#include "image/model/ImageSize.h"
#include "image/document/ComponentFiles.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/MemoryRleImage.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageMemory.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <limits>

namespace Image {

namespace {

// Makes, stores, reads back and hands out the black-white page. GetBlackWhitePage is the centre:
// it uses the page in memory, else the stored entry, else it binarizes grayPage and stores the
// result. DPB_TiffBlackWhitePage picks the form of the entry for writing and reading alike, so it
// must not change between the two. hasBlackWhiteEntry says whether the entry matches the page in
// memory: attaching a page clears it and a finished store sets it. The page getters load
// properties and metadata first, because GetBlackWhitePage hangs both on the page.
constexpr int BlackWhiteRecordVersion = 0;

// This spelling is the key looked up in the metadata; with another one the text layer settings in
// BinarizePage would no longer be chosen.
const Twk::CUnicodeString TextLayerEntryName( u"isPDFWithTextLayer" );

} // namespace

// Copies the content into a run-length image of the document's own, so later changes to the
// caller's image do not reach the page.
void CImageDocumentImpl::AttachBlackWhitePage( IImage* image )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
	{
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		// The plain info leaves properties and metadata behind, which WriteBlackWhiteRecord
		// asserts, and takes the document's resolution instead of the image's.
		const Twk::CPtr<IImageInfo> plain( new CImageInfo( info->GetWidth(), info->GetHeight(), params->PageResolution, params->PageResolution ) );
		const Twk::CPtr<IImage> copy( new CMemoryRLEImage( plain.Ptr() ) );
		GetImageServices()->CopyImageContent( image, copy.Ptr() );
		blackWhitePage = new CImageWithModifiedInfo( copy.Ptr() );
	}
	// Whatever entry exists now belongs to an earlier page; StoreBlackWhitePage sets the flag
	// again once its write succeeds.
	hasBlackWhiteEntry = false;
}

void CImageDocumentImpl::StoreBlackWhitePage( IImage* image, bool flush )
{
	const Twk::CUnicodeString path = EntryPath( BwPageEntryName );
	// A failed write undoes the attach: the object stays as it was.
	const Twk::CPtr<CImageWithModifiedInfo> attached = blackWhitePage;
	const bool hadEntry = hasBlackWhiteEntry;
	// Attaching comes first because both writers below take the document's plain copy, not the
	// caller's image.
	AttachBlackWhitePage( image );
	try {
		if( params->Has( DPB_TiffBlackWhitePage ) ) {
			WriteBlackWhiteTiff( blackWhitePage.Ptr(), path, flush );
		} else {
			WriteFileAtomically( path, [this]( Twk::CBaseFile& file ) {
				Twk::CArchive archive( file, Twk::CArchive::store );
				WriteBlackWhiteRecord( blackWhitePage.Ptr(), archive );
				archive.Flush();
			}, flush );
		}
	} catch( ... ) {
		blackWhitePage = attached;
		hasBlackWhiteEntry = hadEntry;
		throw;
	}
	hasBlackWhiteEntry = true;
}

// The record is the version, the image info, then for each row an int32 count and that many
// strokes. ReadBlackWhiteRecord takes them in the same order, so a change here needs one there.
void CImageDocumentImpl::WriteBlackWhiteRecord( IImage* image, Twk::CArchive& archive )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite && archive.IsStoring() );
	archive.SerializeVersion( BlackWhiteRecordVersion );
	const Twk::CPtr<IImageInfo> source = image->GetImageInfo();
	TWK_ASSERT( source->GetProperties() == nullptr );
	TWK_ASSERT( source->GetMetadata() == nullptr );
	const Twk::CPtr<CImageInfo> info( new CImageInfo( source.Ptr(), false ) );
	info->Serialize( archive );
	const int width = info->GetWidth();
	TWK_ASSERT( width >= 1 && width <= MaxRleWidth );
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( int y = 0; y < info->GetHeight(); y++ ) {
		const CRleStroke* line = reader->GetLine( y );
		// The count includes the terminator: a row of three strokes stores 4, an empty row stores
		// 1.
		const int words = RleStrokeCount( line ) + 1;
		TWK_ASSERT( words <= MaxRleLineWords( width ) && CheckRleLines( line, width, 1, static_cast<size_t>( words ) ) );
		archive << static_cast<int32_t>( words );
		archive.Write( line, sizeof( CRleStroke ) * static_cast<size_t>( words ) );
		reader->ReleaseLine( y );
	}
}

Twk::CPtr<IImage> CImageDocumentImpl::ReadBlackWhiteRecord( Twk::CArchive& archive )
{
	TWK_ASSERT( archive.IsLoading() );
	archive.SerializeVersion( BlackWhiteRecordVersion );
	const Twk::CPtr<CImageInfo> info( new CImageInfo( 0, 0, 0, 0 ) );
	info->Serialize( archive );
	// The size is checked before the image is made from it. Zero and negative sides are refused,
	// as is a width above MaxRleWidth, the same limit the writer asserts.
	if( info->GetWidth() < 1 || info->GetWidth() > MaxRleWidth || info->GetHeight() < 1 ) {
		archive.ThrowBadArchive();
	}
	// Every row holds its count and at least the terminator.
	archive.CheckCount( static_cast<uint64_t>( info->GetHeight() ), 2 * sizeof( int32_t ) );
	const Twk::CPtr<CMemoryRLEImage> image( new CMemoryRLEImage( info.Ptr() ) );
	CMemoryRLEImage::LoadRowsFromArchive( archive, image.Ptr() );
	return Twk::CPtr<IImage>( image.Ptr() );
}

// Returns null for an entry that is missing, damaged or not black-white, which lets
// GetBlackWhitePage make the page anew from the gray one. Opening the file lies outside the try
// block, so its exceptions reach the caller.
Twk::CPtr<CImageWithModifiedInfo> CImageDocumentImpl::ReadBlackWhitePage()
{
	const Twk::CUnicodeString path = EntryPath( BwPageEntryName );
	Twk::CPtr<CImageWithModifiedInfo> page;
	if( params->Has( DPB_TiffBlackWhitePage ) ) {
		const Twk::CPtr<IImage> read = ReadTiffComponentFile( path, false );
		if( read == nullptr || read->GetColorType() != ICT_BlackWhite ) {
			return nullptr;
		}
		page = MakePageImage( read.Ptr() );
	} else {
		if( !Twk::FileSystem::AccessFile( path ) ) {
			return nullptr;
		}
		Twk::CFile file;
		OpenEntryFile( file, path );
		Twk::CPtr<IImage> read;
		try {
			Twk::CArchive archive( file, Twk::CArchive::load );
			read = ReadBlackWhiteRecord( archive );
		} catch( const Twk::CCheckError& ) {
			return nullptr;
		} catch( const Twk::CMemoryException& ) {
			// Running out of memory while reading is treated like a damaged record.
			return nullptr;
		}
		page = new CImageWithModifiedInfo( read.Ptr() );
	}
	// The document's parameters decide the resolution, and its own metadata and properties are
	// attached later, so whatever the entry carried is dropped.
	page->SetResolution( params->PageResolution, params->PageResolution );
	page->SetMetadata( nullptr );
	page->SetProperties( nullptr );
	return page;
}

void CImageDocumentImpl::GetBlackWhitePage()
{
	if( blackWhitePage == nullptr ) {
		if( hasBlackWhiteEntry ) {
			const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
			Twk::CPtr<CImageWithModifiedInfo> read = ReadBlackWhitePage();
			// An entry of another size is damaged like one that does not read.
			if( read != nullptr && ImageSizeOf( *read ) == params->PageSize ) {
				blackWhitePage = read;
			}
		}
		if( blackWhitePage == nullptr ) {
			// With neither a readable entry nor a gray page there is nothing to make the page
			// from.
			if( grayPage == nullptr ) {
				Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, folderPath );
			}
			const Twk::CPtr<IImage> binarized = BinarizePage( grayPage.Ptr() );
			// This sets both blackWhitePage and hasBlackWhiteEntry, as the assertion at the end
			// expects.
			StoreBlackWhitePage( binarized.Ptr(), true );
		}
		AttachPropertiesToBlackWhitePage();
		TWK_ASSERT( metadataLoaded );
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		blackWhitePage->SetMetadata( metadata.Ptr() );
	}
	// A page that was attached but not stored fails here, since AttachBlackWhitePage leaves the
	// flag false.
	TWK_ASSERT( blackWhitePage != nullptr && hasBlackWhiteEntry );
}

// The first setting that applies wins: a fixed threshold from 0 to 255, then the fast binarizer,
// then the main one. A negative threshold means none is set.
Twk::CPtr<IImage> CImageDocumentImpl::BinarizePage( IImage* image )
{
	TWK_ASSERT( image != nullptr && ( image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_Color ) );
	if( params->BinarizationThreshold >= 0 ) {
		TWK_ASSERT( params->BinarizationThreshold <= 255 );
		return ConvertToBlackWhite( image, static_cast<uint8_t>( params->BinarizationThreshold ) );
	}
	if( params->Has( DPB_FastBinarizer ) ) {
		return ApplyAlgorithm( image, CreateAlgorithm( u"Image.FastBinarizer", nullptr ).Ptr(), nullptr );
	}
	const Twk::CPtr<IBinarizationParams> binarization = Twk::CreateObject<IBinarizationParams>( u"Image.BinarizationParams" );
	binarization->SetBrightnessAdjustment( params->Has( DPB_Photo ) );
	LoadMetadata();
	const bool textLayer = HasPdfTextLayer( metadata.Ptr() ) && !params->Has( DPB_NoTextLayerBinarization );
	// The two settings are opposites: a text layer turns texture filtering off and elongated edges
	// as lines on. DPB_NoTextLayerBinarization makes a page with a text layer count as one
	// without.
	binarization->SetTextureFiltering( !textLayer );
	binarization->SetElongatedEdgesAsLines( textLayer );
	binarization->SetResolution( params->WorkingResolution );
	return ApplyAlgorithm( image, CreateAlgorithm( u"Image.MainBinarizer", binarization.Ptr() ).Ptr(), nullptr );
}

bool CImageDocumentImpl::HasPdfTextLayer( const IMetadata* source )
{
	return IsNonZeroInt32Entry( source, TextLayerEntryName );
}

// False for missing metadata, a missing entry, a non-integer, zero, or a value beyond 32 bits: -1
// gives true, but 4294967296 gives false although it is not zero.
bool CImageDocumentImpl::IsNonZeroInt32Entry( const IMetadata* metadata, const Twk::CUnicodeString& name )
{
	if( metadata == nullptr ) {
		return false;
	}
	const Twk::CPtr<IMetadataEntry> entry = metadata->GetEntry( name );
	int64_t value = 0;
	return entry != nullptr && entry->GetIntegerValue( value ) && value >= std::numeric_limits<int32_t>::min()
		&& value <= std::numeric_limits<int32_t>::max() && value != 0;
}

CBlankImageColor CImageDocumentImpl::ChooseRotationFill( IImage* image, bool useImageColor, const CBlankImageColor& defaultFill, IRegion* region )
{
	TWK_ASSERT( image != nullptr );
	// A black-white image gets the default fill even when the image colour is asked for.
	if( useImageColor && image->GetColorType() != ICT_BlackWhite ) {
		return GetImageServices()->GetRegionColor( image, false, region );
	}
	return defaultFill;
}

// Page getters

Twk::CPtr<IImage> CImageDocumentImpl::GetBlackWhitePageImage()
{
	LoadProperties();
	LoadMetadata();
	GetBlackWhitePage();
	TWK_ASSERT( blackWhitePage != nullptr );
	return Twk::CPtr<IImage>( blackWhitePage.Ptr() );
}

Twk::CPtr<IImage> CImageDocumentImpl::GetGrayPageImage()
{
	LoadProperties();
	LoadMetadata();
	if( grayPage != nullptr ) {
		return Twk::CPtr<IImage>( grayPage.Ptr() );
	}
	// A document without a gray page must have a black-white entry, as there is no other source.
	// The caller then gets a black-white image from this getter.
	TWK_ASSERT( hasBlackWhiteEntry );
	GetBlackWhitePage();
	return Twk::CPtr<IImage>( blackWhitePage.Ptr() );
}

Twk::CPtr<IImage> CImageDocumentImpl::GetColorPageImage()
{
	LoadProperties();
	LoadMetadata();
	if( colorPage != nullptr ) {
		return Twk::CPtr<IImage>( colorPage.Ptr() );
	}
	// The fallback runs from colour to gray to black-white, so callers must look at the colour
	// type of what they get.
	return GetGrayPageImage();
}

} // namespace Image
