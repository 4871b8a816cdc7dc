// Document TIFFs: opened through the TIFF module's document face, converted
// into a folder document, and read for their page and preview images; the
// raw legacy records of such files turned into metadata.
#include "image/model/ImageSize.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/module/ImageFileFormat.h"
#include "image/module/ImageServices.h"
#include "image/module/TiffDocumentRecords.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/Memory.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace Image {

namespace {

// Callers use their pointers right after the check that leads here, so this must not return.
[[noreturn]] void RaiseInvalidDocument( const Twk::CUnicodeString& path )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path );
}

// Page 0, which must be there and black-white.
Twk::CPtr<IImage> ReadTiffBlackWhitePage( ITiffImageFile& file, const Twk::CUnicodeString& path )
{
	// The page count is tested before page 0 is asked for, so an empty file raises the document
	// error. A page of another colour type is refused as well, since the callers use this one as
	// the black-white half of the document.
	if( file.GetPageCount() < 1 ) {
		RaiseInvalidDocument( path );
	}
	Twk::CPtr<IImage> page = file.GetPageImage( 0 );
	if( page == nullptr || page->GetColorType() != ICT_BlackWhite ) {
		RaiseInvalidDocument( path );
	}
	return page;
}

// The colour page at index, null when it turns out black-white.
Twk::CPtr<IImage> ReadTiffColorPage( ITiffImageFile& file, int index, IImage* blackWhitePage, const Twk::CUnicodeString& path )
{
	// A missing page raises, but a black-white one is no error: null tells the caller to go on
	// with the black-white page alone.
	Twk::CPtr<IImage> page = file.GetColorPageImage( index, blackWhitePage );
	if( page == nullptr ) {
		RaiseInvalidDocument( path );
	}
	return page->GetColorType() == ICT_BlackWhite ? nullptr : page;
}

// Unlike the page readers above, this one passes null on instead of raising. A black-white preview
// is turned to gray, so a page that is returned has at least gray depth.
Twk::CPtr<IImage> ReadTiffPreviewPage( ITiffImageFile& file, int index )
{
	Twk::CPtr<IImage> preview = file.GetPageImage( index );
	if( preview != nullptr && preview->GetColorType() == ICT_BlackWhite ) {
		preview = ConvertColorityToGray( preview.Ptr(), nullptr );
	}
	return preview;
}

// The raw EXIF values that become RATIONAL entries must not be negative.
void CheckDocumentInfo( const CTiffDocumentInfo& info, const Twk::CUnicodeString& path )
{
	// Without the EXIF flag the fields are not looked at, so whatever they hold cannot refuse the
	// file.
	if( ( info.Flags & TiffInfoHasExif ) == 0 ) {
		return;
	}
	const CTiffExifData& exif = info.Exif;
	const Twk::rational zero;
	if( exif.SubjectDistance < zero || exif.FocalLength < 0 || exif.FocalPlaneXResolution < zero || exif.FocalPlaneYResolution < zero ) {
		RaiseInvalidDocument( path );
	}
}

// A new root metadata with the file's legacy records; forcePhoto and
// forceNotPhoto from the classification word.
Twk::CPtr<IMetadata> MakeTiffDocumentMetadata( ITiffImageFile& file, bool hasStoredInfo, const Twk::CUnicodeString& path, bool& forcePhoto,
	bool& forceNotPhoto )
{
	// Both outputs are set before anything can fail or be skipped. A file without a stored record
	// leaves them false, and the photo decision then falls to the metadata entry.
	forcePhoto = false;
	forceNotPhoto = false;
	const Twk::CMemoryManagerSwitcher onDefaultHeap;
	Twk::CPtr<IMetadata> root = Twk::CreateObject<IMetadata>( u"Image.RootMetadata" );
	bool present = false;
	// The record is asked for only when the file is said to have stored info. The call also
	// reports through present, and both must hold before a field is read.
	const CTiffDocumentInfo* info = hasStoredInfo ? &file.GetDocumentInfo( present ) : nullptr;
	if( info != nullptr && present ) {
		CheckDocumentInfo( *info, path );
		// Without the valid bit the format is 0, the same value the table gives for a code it does
		// not know.
		const int format = ( info->Flags & TiffInfoSourceFormatValid ) != 0 ? ConvertLegacySourceFormat( info->SourceFormat ) : 0;
		Twk::CPtr<IMetadata> legacy;
		CImageDocumentImpl::CreateMetadataFromLegacyRecords( legacy, format, info->Scanner, ( info->Flags & TiffInfoHasScanner ) != 0,
			info->Exif, ( info->Flags & TiffInfoHasExif ) != 0 );
		root->CopyFrom( legacy.Ptr() );
		// The two bits are read independently and may both be set; OpenTiffDocument then lets
		// photo win.
		forcePhoto = ( info->Classification & TiffClassPhoto ) != 0;
		forceNotPhoto = ( info->Classification & TiffClassNotPhoto ) != 0;
	}
	CImageDocumentImpl::AddDocumentTag( root.Ptr() );
	return root;
}

// The source size of a page deskewed by the tangent n / d (0 <= n < d):
// each side loses what the turn added to it, the height after the width.
Twk::CSize DeskewSourceSize( Twk::CSize page, int64_t n, int64_t d )
{
	// The loss is tan * (side - 1/2), rounded to the nearest integer with halves going down, in 64
	// bits so that the products do not overflow an int. For a page of 1000 x 2000 and 1/100 the
	// width loses (3999 + 99) / 200 = 20 and becomes 980; the height then loses (1959 + 99) / 200
	// = 10 and becomes 1990. A tangent of 0 loses nothing. A negative side is returned as 0, which
	// the caller refuses.
	const int64_t width = page.cx - ( n * ( 2 * int64_t{ page.cy } - 1 ) + d - 1 ) / ( 2 * d );
	const int64_t height = page.cy - ( n * ( 2 * width - 1 ) + d - 1 ) / ( 2 * d );
	return Twk::CSize( static_cast<int>( std::max<int64_t>( width, 0 ) ), static_cast<int>( std::max<int64_t>( height, 0 ) ) );
}

} // namespace

// Maps a code through inclusive ranges that do not overlap, so their order in the table has no
// effect. The ranges cover 1 to 42 without a gap: 31 gives 8 although its neighbour 30 gives 10.
// Codes outside, such as 0 or 43, give 0.
int32_t ConvertLegacySourceFormat( int32_t code )
{
	struct CRange {
		int32_t First;
		int32_t Last;
		int32_t Format;
	};
	static const CRange table[] = { { 1, 3, 1 }, { 4, 6, 2 }, { 7, 8, 5 }, { 9, 11, 7 }, { 12, 14, 9 }, { 15, 30, 10 }, { 34, 36, 10 },
		{ 31, 31, 8 }, { 32, 33, 6 }, { 37, 39, 4 }, { 40, 42, 3 } };
	for( const CRange& range : table ) {
		if( code >= range.First && code <= range.Last ) {
			return range.Format;
		}
	}
	return 0;
}

// False means that the path is not a document of this kind, which callers treat as an ordinary
// answer and not as an error. The page indexes are written only by the last call, so callers start
// them at -1, their mark for no such page.
bool OpenTiffDocumentFile( const Twk::CUnicodeString& path, Twk::CPtr<ITiffImageFile>& file, int& colorPage, int& previewPage,
	bool& hasStoredInfo )
{
	if( !IsRegularDocumentFile( path ) ) {
		file.Release();
		return false;
	}
	const Twk::CPtr<IImageServices> services = GetImageServices();
	Twk::CPtr<IImageFile> opened;
	try {
		// A check error while opening counts as "not such a document"; exceptions of other types
		// pass through to the caller.
		opened = services->OpenImageFile( path, nullptr );
	} catch( const Twk::CCheckError& ) {
		opened.Release();
	}
	// A file that opened as another format lacks the TIFF face and ends here with false.
	file = Twk::TryCast<ITiffImageFile>( opened );
	if( file == nullptr ) {
		return false;
	}
	return file->GetDocumentPages( colorPage, previewPage, hasStoredInfo );
}

// Leaves image null when the path is not a TIFF document, but raises when it is one and its pages
// are broken. The colour page is preferred and the black-white page stands in when there is none.
void ReadTiffDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path )
{
	image.Release();
	Twk::CPtr<ITiffImageFile> file;
	int colorIndex = -1;
	int previewIndex = -1;
	bool hasStoredInfo = false;
	if( !OpenTiffDocumentFile( path, file, colorIndex, previewIndex, hasStoredInfo ) ) {
		return;
	}
	const Twk::CPtr<IImage> blackWhite = ReadTiffBlackWhitePage( *file, path );
	Twk::CPtr<IImage> page = blackWhite;
	if( colorIndex >= 0 ) {
		if( Twk::CPtr<IImage> color = ReadTiffColorPage( *file, colorIndex, blackWhite.Ptr(), path ) ) {
			page = color;
		}
	}
	// The wrapper takes the properties and metadata, so the page read from the file is not itself
	// given new ones.
	const Twk::CPtr<CImageWithModifiedInfo> result( new CImageWithModifiedInfo( page.Ptr() ) );
	bool forcePhoto = false;
	bool forceNotPhoto = false;
	// The two photo answers are required by the call but have no use here; OpenTiffDocument is the
	// one that acts on them.
	const Twk::CPtr<IMetadata> metadata = MakeTiffDocumentMetadata( *file, hasStoredInfo, path, forcePhoto, forceNotPhoto );
	const Twk::CPtr<IPropertySet> properties = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
	// Without stored info the set stays empty, but the image still receives one.
	if( hasStoredInfo ) {
		file->ReadStoredProperties( properties.Ptr() );
	}
	result->SetProperties( properties.Ptr() );
	result->SetMetadata( metadata.Ptr() );
	// Assigned last: if anything above raises, the caller's image stays null from the release at
	// the top.
	image = result;
}

// Null is the answer both for a path that is no document and for a document without a preview. The
// black-white page is not read or checked on this route.
void ReadTiffDocumentPreview( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path )
{
	image.Release();
	Twk::CPtr<ITiffImageFile> file;
	int colorIndex = -1;
	int previewIndex = -1;
	bool hasStoredInfo = false;
	if( !OpenTiffDocumentFile( path, file, colorIndex, previewIndex, hasStoredInfo ) || previewIndex < 0 ) {
		return;
	}
	image = ReadTiffPreviewPage( *file, previewIndex );
}

// Ends in one of three ways: false when the path is no TIFF document, a page rebuilt from scratch
// when the stored info cannot be used, or a folder written from the stored pages, skew and
// metadata. Broken content raises.
bool CImageDocumentImpl::OpenTiffDocument( const Twk::CUnicodeString& path, bool compressedComponents, bool tiffBlackWhitePage,
	bool halvedChroma, bool wholeColorComponent )
{
	Twk::CPtr<ITiffImageFile> file;
	int colorIndex = -1;
	int previewIndex = -1;
	bool hasStoredInfo = false;
	if( !OpenTiffDocumentFile( path, file, colorIndex, previewIndex, hasStoredInfo ) ) {
		return false;
	}
	bool hasColor = colorIndex >= 0;
	const bool hasPreview = previewIndex >= 0;
	const Twk::CPtr<IImage> blackWhite = ReadTiffBlackWhitePage( *file, path );
	Twk::CPtr<IImage> color;
	if( hasColor ) {
		color = ReadTiffColorPage( *file, colorIndex, blackWhite.Ptr(), path );
		// The index promised a colour page, but it may have turned out black-white; from here on
		// the flag follows what was read.
		hasColor = color != nullptr;
	}
	Twk::CPtr<IImage> previewPage;
	if( hasPreview ) {
		previewPage = ReadTiffPreviewPage( *file, previewIndex );
	}
	const Twk::CPtr<IImageInfo> info = blackWhite->GetImageInfo();
	// A page of unequal resolutions (a fax) is equalised by the pipeline.
	if( !hasStoredInfo || info->GetHorizontalResolution() != info->GetVerticalResolution() ) {
		// This route takes just the best page; the preview and the stored records are not used.
		BuildFromTiffPage( hasColor ? color.Ptr() : blackWhite.Ptr() );
		return true;
	}

	// The skew: a tangent of magnitude below 1.
	const CTiffSkewInfo& skew = file->GetSkewInfo();
	// The sign is moved to the numerator, 3 / -100 becoming -3 / 100, because DeskewSourceSize
	// needs a positive denominator and the rotation below needs the sign.
	int64_t numerator = skew.TangentNumerator;
	int64_t denominator = skew.TangentDenominator;
	if( denominator < 0 ) {
		numerator = -numerator;
		denominator = -denominator;
	}
	// A magnitude below 1 keeps the angle under 45 degrees. The zero test also guards the
	// divisions that follow.
	if( denominator == 0 || std::abs( numerator ) >= denominator ) {
		RaiseInvalidDocument( path );
	}
	// For 1 / 100 this gives about 0.573 degrees. The source size is computed from the exact
	// fraction and not from this approximated angle.
	const double degrees = std::atan( static_cast<double>( numerator ) / static_cast<double>( denominator ) ) * 180.0 / std::numbers::pi;
	const Twk::rational angle = Twk::rational::FromDoubleWithPrecision( degrees, 1e-8 );
	const Twk::CSize pageSize = ImageSizeOf( *blackWhite );
	const Twk::CSize sourceSize = DeskewSourceSize( pageSize, std::abs( numerator ), denominator );
	// Refused before the first change to params, so a page that the deskew would reduce to nothing
	// does not leave them half filled.
	if( sourceSize.cx < 1 || sourceSize.cy < 1 ) {
		RaiseInvalidDocument( path );
	}

	params->SetAttributes( DPB_HasPreview, hasPreview ? uint32_t{ DPB_HasPreview } : 0 );
	const Twk::CPtr<CSkewAngles> skewAngles( new CSkewAngles );
	// A record without a list holds no main angle either: it could not be
	// stored and read back. The converters keep the angle.
	if( ( skew.Flags & TiffSkewNoAngleList ) != 0 ) {
		skewAngles->SetAngles( {}, Twk::rational() );
	} else {
		skewAngles->SetAngles( { angle }, angle );
	}
	skewAngles->SetAttributes( 0, 16 | 32 );
	params->SkewAngles = skewAngles;
	params->PageSize = pageSize;
	// One value serves both axes, since unequal resolutions have already left through
	// BuildFromTiffPage.
	params->PageResolution = info->GetHorizontalResolution();
	params->WorkingResolution = info->GetHorizontalResolution();

	bool forcePhoto = false;
	bool forceNotPhoto = false;
	metadata = MakeTiffDocumentMetadata( *file, true, path, forcePhoto, forceNotPhoto );
	// The photo bit wins over the not-photo bit, and the metadata entry counts only when neither
	// is set. With just the not-photo bit the page is no photo even if the entry is non-zero.
	const bool photo = forcePhoto || ( !forceNotPhoto && IsNonZeroInt32Entry( metadata.Ptr(), u"isPhoto" ) );
	params->SetAttributes( DPB_Photo, photo ? uint32_t{ DPB_Photo } : 0 );
	// The mask names all five bits, so the ones that LegacyStorageBits does not return are cleared
	// and not left from earlier.
	params->SetAttributes( DPB_CompressedComponents | DPB_TiffBlackWhitePage | DPB_HalvedChroma | DPB_WholeColorComponent | DPB_PdfWithTextLayer,
		LegacyStorageBits( compressedComponents, tiffBlackWhitePage, halvedChroma, wholeColorComponent ) );
	params->BinarizationThreshold = -1;

	const Twk::CPtr<ICoordinatesConvertersCreator> creator = CreateCoordinatesConvertersCreator();
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( sourceSize );
	// With a zero tangent the source size equals the page size and the chain stays empty.
	// Otherwise the turn takes the opposite sign of the skew and leads from the source size to the
	// page size.
	if( numerator != 0 ) {
		chain->Append( creator->CreateRotationConverter( sourceSize, pageSize, -angle ).Ptr() );
	}
	converters->PageChain = chain;
	// Released first, so that a document without a preview keeps no converter from before.
	converters->PreviewConverter.Release();
	if( hasPreview ) {
		converters->PreviewConverter = creator->CreateScaleConverter( pageSize, ImageSizeOf( *previewPage ) );
	}
	converters->SourceConverter = creator->CreateIdentityConverter( chain->GetSourceSize() );

	// The stored properties go into the properties entry too.
	file->ReadStoredProperties( properties.Ptr() );
	// Comes after params, converters, metadata and properties have been filled. The colour and
	// preview arguments are null when the file has no such page.
	WriteConvertedFolder( hasColor ? color.Ptr() : nullptr, blackWhite.Ptr(), hasPreview ? previewPage.Ptr() : nullptr );
	return true;
}

void CImageDocumentImpl::BuildFromTiffPage( IImage* page )
{
	// Everything anew under the default settings; the page's own metadata
	// and properties stay out.
	const Twk::CPtr<ICreateDocumentMode> mode = Twk::CreateObject<ICreateDocumentMode>( u"Image.CreateDocumentMode" );
	BuildFromImage( page, nullptr, mode.Ptr(), nullptr, true, false, false );
}

// Legacy info records

void CImageDocumentImpl::CreateMetadataFromLegacyRecords( Twk::CPtr<IMetadata>& result, int sourceFileFormat, const CTiffScannerData& scanner,
	bool hasScanner, const CTiffExifData& exif, bool hasExif )
{
	// A missing record is passed on as null and not as an object full of zeros, so it stays
	// distinct from a record whose values are zero.
	const Twk::CPtr<ImageLegacy::CScannerInfo> scannerInfo = hasScanner ? MakeLegacyScannerInfo( scanner ) : nullptr;
	const Twk::CPtr<ImageLegacy::CExifInfo> exifInfo = hasExif ? MakeLegacyExifInfo( exif ) : nullptr;
	result = CreateMetadataFromLegacyInfo( sourceFileFormat, scannerInfo.Ptr(), exifInfo.Ptr() );
}

Twk::CPtr<ImageLegacy::CScannerInfo> CImageDocumentImpl::MakeLegacyScannerInfo( const CTiffScannerData& scanner )
{
	const Twk::CPtr<ImageLegacy::CScannerInfo> info( new ImageLegacy::CScannerInfo );
	info->SetScannerName( scanner.ScannerName );
	info->SetThreshold( scanner.Threshold );
	return info;
}

Twk::CPtr<ImageLegacy::CExifInfo> CImageDocumentImpl::MakeLegacyExifInfo( const CTiffExifData& exif )
{
	const Twk::CPtr<ImageLegacy::CExifInfo> info( new ImageLegacy::CExifInfo );
	info->SetBrightness( exif.Brightness );
	info->SetSubjectDistance( exif.SubjectDistance );
	// The first argument names the bits to clear and the second those to set, so the flag is fixed
	// either way.
	if( exif.FlashFired != 0 ) {
		info->SetAttributes( 0, ImageLegacy::CExifInfo::FlashFired );
	} else {
		info->SetAttributes( ImageLegacy::CExifInfo::FlashFired, 0 );
	}
	info->SetFocalLength( exif.FocalLength );
	info->SetFocalPlaneXResolution( exif.FocalPlaneXResolution );
	info->SetFocalPlaneYResolution( exif.FocalPlaneYResolution );
	info->SetMake( exif.Make );
	info->SetModel( exif.Model );
	const int32_t code = exif.LightSource;
	// Codes outside the two ranges become 0: 2 and 17 are kept, 10 and -1 are not. The lower bound
	// also keeps a negative code from turning into a huge unsigned one.
	const bool kept = ( code >= 0 && code <= 3 ) || ( code >= 17 && code <= 22 );
	info->SetLightSource( kept ? static_cast<uint32_t>( code ) : 0 );
	return info;
}

} // namespace Image
