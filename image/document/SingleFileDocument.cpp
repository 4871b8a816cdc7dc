// The old single-file document: recognition by its trailer, the checked
// header, the conversion into a folder document, and its page and preview
// images; the older inline record of a whole document, whose header is the
// same. The four steps that turn the legacy header into the document's
// records serve both.
#include "image/document/ComponentFiles.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/MemoryRleImage.h"
#include "image/model/SeekFile.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Memory.h"

#include <cstring>

namespace Image {

namespace {

// Keys of the header values in the loaded property set. TakeLegacyHeaderValues reads them and then
// removes them, so what stays in the set is the document's ordinary properties.
const Twk::CUnicodeString DocumentParamsName( u"DocumentParams" );
const Twk::CUnicodeString RleImageInfoName( u"RleImageInfo" );
const Twk::CUnicodeString ColorImageInfoName( u"ColorImageInfo" );
const Twk::CUnicodeString PreviewImageInfoName( u"PreviewImageInfo" );

// Bits of the legacy attribute word, a layout separate from the DPB_ bits of the new parameters;
// SetParametersFromLegacy translates between the two.
constexpr uint32_t LegacyPagePixels = 1u << 0;
constexpr uint32_t LegacyPreview = 1u << 1;
constexpr uint32_t LegacyRgbPreview = 1u << 2;
// Of the inline record: the page pixels are RGB.
constexpr uint32_t LegacyRgbPage = 1u << 3;
constexpr uint32_t LegacyPhoto = 1u << 8;
constexpr uint32_t LegacyStretch = 1u << 12;
constexpr uint32_t LegacyBit13Step = 1u << 13;

// For a file already recognized as this form whose content then fails; a file of another form is
// reported by a false result instead.
[[noreturn]] void RaiseInvalidDocument( const Twk::CUnicodeString& path )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path );
}

// Both sides must lie in 1..MaxImageSide, which keeps zero and negative sizes away from the
// converters and the image creation.
bool IsUsableSize( Twk::CSize size )
{
	return size.cx >= 1 && size.cy >= 1 && size.cx <= MaxImageSide && size.cy <= MaxImageSide;
}

Twk::CSize InfoSize( const IImageInfo& info )
{
	return Twk::CSize( info.GetWidth(), info.GetHeight() );
}

// An image info of a usable size with equal resolutions.
bool IsUsablePageInfo( const IImageInfo* info )
{
	return info != nullptr && IsUsableSize( InfoSize( *info ) ) && info->GetHorizontalResolution() == info->GetVerticalResolution();
}

// A null value and a value of another class both come out as null, so callers have one condition
// to test.
template<class T>
Twk::CPtr<T> ValueAs( IPropertySet& set, const Twk::CUnicodeString& name )
{
	return Twk::CPtr<T>( dynamic_cast<T*>( set.GetValue( name ) ) );
}

// Whether the legacy steps chain from the source size to the page size
// through sizes the converters take, and the page size is the black-white
// page's.
bool AreLegacyStepsUsable( const CLegacyDocumentRecords& records )
{
	// Walks the steps in the order in which SetConvertersFromLegacy appends them. For example, a
	// source of 2000 x 3000 stretched to 1000 x 1500 and then rotated to 1500 x 1000 needs a
	// rotation source of 1000 x 1500 and, with no further step, a page of 1500 x 1000.
	const ImageLegacy::CDocumentParams& legacy = *records.Params;
	const uint32_t bits = legacy.GetAttributes();
	Twk::CSize current = legacy.SourceSize;
	if( !IsUsableSize( current ) ) {
		return false;
	}
	// Moves on to the target size even when the link does not fit; that does no harm, since each
	// caller returns false at once in that case.
	const auto step = [&current]( Twk::CSize from, Twk::CSize to ) {
		const bool chains = current == from && IsUsableSize( to );
		current = to;
		return chains;
	};
	// A stretch between equal sizes is skipped without comparing them with the current size. The
	// converter chain skips it under the same condition, so the two must be changed together.
	if( ( bits & LegacyStretch ) != 0 && legacy.StretchSourceSize != legacy.StretchResultSize
		&& !step( legacy.StretchSourceSize, legacy.StretchResultSize ) )
	{
		return false;
	}
	if( legacy.RotationAngle.Numerator() != 0 && !step( legacy.RotationSourceSize, legacy.RotationResultSize ) ) {
		return false;
	}
	// This step keeps the size, so it only demands that the chain has arrived at Bit13StepSize.
	if( ( bits & LegacyBit13Step ) != 0 && !step( legacy.Bit13StepSize, legacy.Bit13StepSize ) ) {
		return false;
	}
	if( legacy.SkewAngle.Numerator() != 0 && !step( legacy.DeskewSourceSize, legacy.PageSize ) ) {
		return false;
	}
	// With no steps at all this requires the source size itself to be the page size.
	return current == legacy.PageSize && legacy.PageSize == InfoSize( *records.BlackWhiteInfo );
}

// The header values of the old forms taken out of a loaded set: false when
// one is missing, of another class or unusable. The colour page's size must
// be the black-white page's.
bool TakeLegacyHeaderValues( IPropertySet& set, CLegacyDocumentRecords& records )
{
	// Works on the set in place: after a false result the four values may still be there, after
	// true they are gone.
	records.Params = ValueAs<ImageLegacy::CDocumentParams>( set, DocumentParamsName );
	records.BlackWhiteInfo = ValueAs<IImageInfo>( set, RleImageInfoName );
	if( records.Params == nullptr || !IsUsablePageInfo( records.BlackWhiteInfo.Ptr() ) ) {
		return false;
	}
	const uint32_t bits = records.Params->GetAttributes();
	// ColorInfo stays null when the bit is clear, and PreviewInfo likewise below, so later code
	// must test the bit before using either.
	if( ( bits & LegacyPagePixels ) != 0 ) {
		records.ColorInfo = ValueAs<IImageInfo>( set, ColorImageInfoName );
		if( !IsUsablePageInfo( records.ColorInfo.Ptr() ) || InfoSize( *records.ColorInfo ) != InfoSize( *records.BlackWhiteInfo )
			|| records.ColorInfo->GetHorizontalResolution() != records.BlackWhiteInfo->GetHorizontalResolution() )
		{
			return false;
		}
	}
	if( ( bits & LegacyPreview ) != 0 ) {
		records.PreviewInfo = ValueAs<IImageInfo>( set, PreviewImageInfoName );
		if( !IsUsablePageInfo( records.PreviewInfo.Ptr() ) ) {
			return false;
		}
	}
	const ImageLegacy::CDocumentParams& legacy = *records.Params;
	// A list of one angle must repeat the main angle. An empty list passes here and is filled from
	// the main angle in SetSkewAnglesFromLegacy; longer lists are not compared.
	if( legacy.SkewAngles.size() == 1 && legacy.SkewAngles[0] != legacy.SkewAngle ) {
		return false;
	}
	if( !AreLegacyStepsUsable( records ) ) {
		return false;
	}
	// Removal waits until all checks have passed. The records keep their own pointers to the
	// values, so clearing the names does not take the values away from them.
	for( const Twk::CUnicodeString* name : { &DocumentParamsName, &RleImageInfoName, &ColorImageInfoName, &PreviewImageInfoName } ) {
		set.SetValue( *name, nullptr );
	}
	return true;
}

// Gray or RGB pixels of the file at the offset, rows padded to 4 bytes,
// mapped read-only; the header check has found them in the file.
Twk::CPtr<IImage> MapPage( const Twk::CUnicodeString& path, int64_t offset, const IImageInfo& info, bool rgb )
{
	Twk::CPtr<IImage> page = CreateMappedPageImage( path, offset, info.GetWidth(), info.GetHeight(), info.GetHorizontalResolution(),
		rgb ? ICT_Color : ICT_Gray );
	if( page == nullptr ) {
		RaiseInvalidDocument( path );
	}
	return page;
}

// A new root with a copy of the black-white page info's metadata and the
// document tag.
Twk::CPtr<IMetadata> MakeLegacyMetadata( const CLegacyDocumentRecords& records )
{
	// The switcher lives until the function returns, so the root, the copied metadata and the tag
	// are all made under it.
	const Twk::CMemoryManagerSwitcher onDefaultHeap;
	Twk::CPtr<IMetadata> root = Twk::CreateObject<IMetadata>( u"Image.RootMetadata" );
	if( const Twk::CPtr<IMetadata> own = records.BlackWhiteInfo->GetMetadata() ) {
		root->CopyFrom( own.Ptr() );
	}
	// Added after the copy, so the tag is there whatever the black-white page's own metadata held,
	// and also when it had none.
	CImageDocumentImpl::AddDocumentTag( root.Ptr() );
	return root;
}

Twk::CPtr<IImage> LoadBlackWhiteRows( Twk::CBaseFile& file, const CLegacyDocumentRecords& records, const CLegacyDocumentTrailer& trailer,
	const Twk::CUnicodeString& path )
{
	// The info supplies the size and resolution of the page; the file supplies only the rows,
	// starting at RowsOffset.
	const Twk::CPtr<CMemoryRLEImage> page( new CMemoryRLEImage( records.BlackWhiteInfo.Ptr() ) );
	if( !CMemoryRLEImage::LoadRowsFromFile( file, trailer.RowsOffset, page.Ptr() ) ) {
		RaiseInvalidDocument( path );
	}
	return page;
}

// An open file that is a single-file document, and its headers.
struct CRecognizedFile {
	// Must outlive the reading of the black-white rows, which come through this open file; the
	// page and the preview are mapped by path instead.
	Twk::CFile File;
	CSingleFileBmpHeaders Headers;
	CLegacyDocumentTrailer Trailer;

	bool Open( const Twk::CUnicodeString& path )
	{
		// The headers and the trailer are meaningful only after true: a failed recognition can
		// leave the BMP headers partly filled.
		return File.TryOpen( path, Twk::CFile::modeRead | Twk::CFile::modeRegularOnly ) && RecognizeSingleFileDocument( File, Headers, Trailer );
	}
	// The readers' start: false for another file; the header into a new
	// property set, a header that does not describe the file refused.
	bool OpenWithHeader( const Twk::CUnicodeString& path, Twk::CPtr<IPropertySet>& properties, CLegacyDocumentRecords& records )
	{
		// The two failures differ on purpose. False means another kind of file, which lets
		// OpenLegacyFile go on to the document TIFF; a recognized file with an unfit header raises
		// an error and is not tried as anything else.
		if( !Open( path ) ) {
			return false;
		}
		properties = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
		if( !ReadSingleFileDocumentHeader( &File, Headers, Trailer, properties.Ptr(), records ) ) {
			RaiseInvalidDocument( path );
		}
		return true;
	}
};

} // namespace

void CLegacyDocumentTrailer::Serialize( Twk::CArchive& archive )
{
	// Storing overwrites a version kept from an earlier load, so the number written is the current
	// one.
	if( archive.IsStoring() ) {
		Version = CurrentVersion;
	}
	archive.Serialize( Version );
	// Tested before the remaining fields are read, because their layout is known only for these
	// versions: 0 and 1 pass, -1 and 2 are refused.
	if( archive.IsLoading() && ( Version < 0 || Version > CurrentVersion ) ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	// The order of this list is the stored order, for both directions.
	for( int32_t* field : { &PageOffset, &HeaderOffset, &PreviewOffset, &RowsOffset, &Field5, &Field6 } ) {
		archive.Serialize( *field );
	}
}

bool IsLegacyDocumentFile( CLegacyDocumentTrailer& trailer, Twk::CBaseFile* file, int64_t offset )
{
	TWK_ASSERT( file != nullptr );
	const int64_t length = file->GetLength();
	// In a file with content the offset must be in 0..length - 1; in an empty file only 0 passes,
	// and the signature read then fails. With a length of 100, offset 99 passes here but leaves
	// too few bytes for the five of the signature.
	if( length != 0 ? offset < 0 || offset >= length : offset != 0 ) {
		return false;
	}
	SeekFile( *file, offset, 0 );
	char signature[CLegacyDocumentTrailer::SignatureSize] = {};
	if( file->Read( signature, sizeof( signature ) ) != sizeof( signature )
		|| std::memcmp( signature, CLegacyDocumentTrailer::Signature, sizeof( signature ) ) != 0 )
	{
		return false;
	}
	// Reads into a local trailer, so the caller's stays unchanged on failure. A check error, such
	// as an unknown version, means a different file and becomes false; exceptions of other types
	// pass through.
	try {
		Twk::CArchive archive( *file, Twk::CArchive::load );
		CLegacyDocumentTrailer read;
		read.Serialize( archive );
		trailer = read;
	} catch( const Twk::CCheckError& ) {
		return false;
	}
	return true;
}

bool RecognizeSingleFileDocument( Twk::CBaseFile& file, CSingleFileBmpHeaders& headers, CLegacyDocumentTrailer& trailer )
{
	// The order matters: the info header is read from where the file header ends.
	if( !ReadBmpFileHeader( file, headers.File ) || !ReadBmpInfoHeader( file, headers.Info ) ) {
		return false;
	}
	// The size field doubles as the trailer's offset, and the form's offsets are signed 32-bit
	// values.
	if( headers.File.bfSize > INT32_MAX ) {
		return false;
	}
	// Both sides are widened before the comparison. A PageOffset of -1 therefore differs from an
	// unsigned bfOffBits of 4294967295, which a 32-bit comparison would take as equal.
	return IsLegacyDocumentFile( trailer, &file, headers.File.bfSize )
		&& int64_t{ trailer.PageOffset } == int64_t{ headers.File.bfOffBits };
}

bool ReadSingleFileDocumentHeader( Twk::CBaseFile* file, const CSingleFileBmpHeaders& headers, const CLegacyDocumentTrailer& trailer,
	IPropertySet* destination, CLegacyDocumentRecords& records )
{
	TWK_ASSERT( file != nullptr && destination != nullptr );
	const int64_t length = file->GetLength();
	SeekFile( *file, trailer.HeaderOffset, 0 );
	const Twk::CPtr<CPropertySetImpl> loaded( new CPropertySetImpl );
	{
		// An error thrown while the properties load goes to the caller; false is kept for a header
		// that loads but does not fit the file.
		Twk::CArchive archive( *file, Twk::CArchive::load );
		loaded->Serialize( archive );
	}
	CLegacyDocumentRecords read;
	if( !TakeLegacyHeaderValues( *loaded, read ) ) {
		return false;
	}
	const uint32_t bits = read.Params->GetAttributes();
	// The black-white rows lie in the file.
	if( trailer.RowsOffset < 0 || trailer.RowsOffset >= length ) {
		// Only the start of the rows is tested at this point, as their length is not known from
		// the header. Rows that cannot be loaded are refused later by LoadBlackWhiteRows.
		return false;
	}
	if( ( bits & LegacyPagePixels ) != 0 ) {
		const IImageInfo& color = *read.ColorInfo;
		const Win::BITMAPINFOHEADER& info = headers.Info;
		const CBmpFileHeader& fileHeader = headers.File;
		const bool rgb = info.biBitCount == 24;
		// The page must be an uncompressed top-down bitmap of 8 or 24 bits, hence the negative
		// height, which is negated in 64 bits so that INT32_MIN does not overflow. Its pixels must
		// end before the trailer: a gray page 101 wide and 10 high has rows padded to 104 bytes,
		// so at least 1040 bytes must lie between bfOffBits and bfSize.
		if( info.biPlanes != 1 || info.biHeight >= 0 || info.biWidth <= 0 || ( info.biBitCount != 8 && !rgb ) || info.biCompression != 0
			|| info.biSizeImage != 0 || info.biClrUsed != 0 || info.biClrImportant != 0 || color.GetWidth() != info.biWidth
			|| int64_t{ color.GetHeight() } != -int64_t{ info.biHeight } || fileHeader.bfOffBits < BmpRgbHeaderSize
			|| GetBmpPixelDataSize( color.GetWidth(), color.GetHeight(), rgb ? ICT_Color : ICT_Gray )
				> int64_t{ fileHeader.bfSize } - int64_t{ fileHeader.bfOffBits } )
		{
			return false;
		}
	}
	if( ( bits & LegacyPreview ) != 0 ) {
		const IImageInfo& preview = *read.PreviewInfo;
		const int64_t size = GetBmpPixelDataSize( preview.GetWidth(), preview.GetHeight(), ( bits & LegacyRgbPreview ) != 0 ? ICT_Color : ICT_Gray );
		// The preview must end no later than the black-white rows begin: with PreviewOffset 4000
		// and RowsOffset 5000 it may take up to 1000 bytes. Since RowsOffset is already known to
		// be inside the file, so is the preview.
		if( trailer.PreviewOffset < 0 || size > int64_t{ trailer.RowsOffset } - int64_t{ trailer.PreviewOffset } ) {
			return false;
		}
	}
	// The outputs are written only here, so a false result leaves both as the caller passed them.
	destination->CopyFrom( loaded.Ptr() );
	records = read;
	return true;
}

bool CImageDocumentImpl::OpenSingleFileDocument( const Twk::CUnicodeString& path, bool compressedComponents, bool tiffBlackWhitePage,
	bool halvedChroma, bool wholeColorComponent )
{
	CRecognizedFile recognized;
	Twk::CPtr<IPropertySet> header;
	CLegacyDocumentRecords records;
	if( !recognized.OpenWithHeader( path, header, records ) ) {
		return false;
	}
	const uint32_t bits = records.Params->GetAttributes();
	// Everything is read before the document changes.
	Twk::CPtr<IImage> page;
	// Whether the page is RGB comes from the BMP header's bit count, whereas the preview has no
	// header of its own and relies on an attribute bit.
	if( ( bits & LegacyPagePixels ) != 0 ) {
		page = MapPage( path, recognized.Trailer.PageOffset, *records.ColorInfo, recognized.Headers.Info.biBitCount == 24 );
	}
	Twk::CPtr<IImage> previewPage;
	if( ( bits & LegacyPreview ) != 0 ) {
		previewPage = MapPage( path, recognized.Trailer.PreviewOffset, *records.PreviewInfo, ( bits & LegacyRgbPreview ) != 0 );
	}
	const Twk::CPtr<IImage> blackWhite = LoadBlackWhiteRows( recognized.File, records, recognized.Trailer, path );
	// From here on the document's members change. All of them must be set before
	// WriteConvertedFolder, which stores the properties, metadata, converters and parameters they
	// hold.
	properties->CopyFrom( header.Ptr() );
	SetParametersFromLegacy( records, compressedComponents, tiffBlackWhitePage, halvedChroma, wholeColorComponent );
	SetMetadataFromLegacy( records );
	SetSkewAnglesFromLegacy( records );
	SetConvertersFromLegacy( records );
	WriteConvertedFolder( page.Ptr(), blackWhite.Ptr(), previewPage.Ptr() );
	return true;
}

void CImageDocumentImpl::SetParametersFromLegacy( const CLegacyDocumentRecords& records, bool compressedComponents, bool tiffBlackWhitePage,
	bool halvedChroma, bool wholeColorComponent )
{
	const uint32_t bits = records.Params->GetAttributes();
	// The mask names the bits this conversion decides. DPB_PdfWithTextLayer is in the mask alone,
	// since the old forms supply no value for it.
	const uint32_t mask = DPB_Photo | DPB_HasPreview | DPB_CompressedComponents | DPB_TiffBlackWhitePage | DPB_HalvedChroma
		| DPB_WholeColorComponent | DPB_PdfWithTextLayer;
	params->SetAttributes( mask, ( ( bits & LegacyPhoto ) != 0 ? uint32_t{ DPB_Photo } : 0 ) | ( ( bits & LegacyPreview ) != 0 ? uint32_t{ DPB_HasPreview } : 0 )
		| LegacyStorageBits( compressedComponents, tiffBlackWhitePage, halvedChroma, wholeColorComponent ) );
	params->PageSize = records.Params->PageSize;
	const IImageInfo& info = *records.BlackWhiteInfo;
	TWK_ASSERT( info.GetHorizontalResolution() == info.GetVerticalResolution() );
	// One number can stand for both directions because TakeLegacyHeaderValues refused an info with
	// unequal resolutions; the assertion above relies on that.
	params->PageResolution = info.GetHorizontalResolution();
	params->WorkingResolution = info.GetHorizontalResolution();
	params->BinarizationThreshold = -1;
}

void CImageDocumentImpl::SetMetadataFromLegacy( const CLegacyDocumentRecords& records )
{
	// Replaces the document's metadata with a new root instead of merging into the present one.
	metadata = MakeLegacyMetadata( records );
}

void CImageDocumentImpl::SetSkewAnglesFromLegacy( const CLegacyDocumentRecords& records )
{
	const ImageLegacy::CDocumentParams& legacy = *records.Params;
	// A copy, because the list may be extended below while the legacy record stays as it was read.
	Twk::CArray<Twk::rational> angles = legacy.SkewAngles;
	// A main angle is stored with its list, so that the record reads back.
	if( angles.empty() && legacy.SkewAngle.Numerator() != 0 ) {
		// An empty list with a main angle of 1 / 50 becomes a list holding just 1 / 50, which
		// matches the rule for one-angle lists in TakeLegacyHeaderValues.
		angles.push_back( legacy.SkewAngle );
	}
	const Twk::CPtr<CSkewAngles> skew( new CSkewAngles );
	skew->SetAngles( angles, legacy.SkewAngle );
	skew->SetAttributes( 0, legacy.SkewAttributes );
	// Runs after the legacy attributes are in place, so evidence bits that came with the record
	// are kept and the pair 16 | 32 is added only when angles exist without them.
	if( ( !angles.empty() || legacy.SkewAngle.Numerator() != 0 ) && ( skew->GetAttributes() & SkewEvidenceBits ) == 0 ) {
		skew->SetAttributes( 0, 16 | 32 );
	}
	params->SkewAngles = skew;
}

void CImageDocumentImpl::SetConvertersFromLegacy( const CLegacyDocumentRecords& records )
{
	// Relies on AreLegacyStepsUsable having accepted the record: the source size of each appended
	// converter is then the result size of the one before.
	const ImageLegacy::CDocumentParams& legacy = *records.Params;
	const uint32_t bits = legacy.GetAttributes();
	const Twk::CPtr<ICoordinatesConvertersCreator> creator = CreateCoordinatesConvertersCreator();
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = creator->CreateCompoundConverter( legacy.SourceSize );
	if( ( bits & LegacyStretch ) != 0 && legacy.StretchSourceSize != legacy.StretchResultSize ) {
		chain->Append( creator->CreateScaleConverter( legacy.StretchSourceSize, legacy.StretchResultSize ).Ptr() );
	}
	if( legacy.RotationAngle.Numerator() != 0 ) {
		chain->Append( creator->CreateRotationConverter( legacy.RotationSourceSize, legacy.RotationResultSize, legacy.RotationAngle ).Ptr() );
	}
	// The step after the scaling one of the creator: the vertical mirror.
	if( ( bits & LegacyBit13Step ) != 0 ) {
		// A mirror does not change the size, so one size describes both of its ends.
		chain->Append( creator->CreateMirrorConverter( legacy.Bit13StepSize, 1 ).Ptr() );
	}
	if( legacy.SkewAngle.Numerator() != 0 ) {
		// The skew is undone by turning the opposite way: a SkewAngle of 1 / 50 enters the chain
		// as -1 / 50. This comes last, as its result is the page size.
		chain->Append( creator->CreateRotationConverter( legacy.DeskewSourceSize, legacy.PageSize, -legacy.SkewAngle ).Ptr() );
	}
	converters->PageChain = chain;
	// Dropped first, so that a document without a preview does not keep a converter set earlier.
	converters->PreviewConverter.Release();
	if( ( bits & LegacyPreview ) != 0 ) {
		// Maps from the finished page to the preview, not from the source image: a page of 2000 x
		// 3000 with a preview of 500 x 750 gives a scaling by a quarter.
		converters->PreviewConverter = creator->CreateScaleConverter( InfoSize( *records.BlackWhiteInfo ), InfoSize( *records.PreviewInfo ) );
	}
	converters->SourceConverter = creator->CreateIdentityConverter( chain->GetSourceSize() );
}

void ReadLegacyDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path )
{
	// Cleared before anything can fail, so an early return leaves null, which
	// LoadDocumentPageImage takes as the sign to try a document TIFF.
	image.Release();
	CRecognizedFile recognized;
	Twk::CPtr<IPropertySet> properties;
	CLegacyDocumentRecords records;
	if( !recognized.OpenWithHeader( path, properties, records ) ) {
		return;
	}
	const Twk::CPtr<IMetadata> metadata = MakeLegacyMetadata( records );
	// Without page pixels the black-white rows are the only full-size image, and they are read
	// through the open file.
	const Twk::CPtr<IImage> page = ( records.Params->GetAttributes() & LegacyPagePixels ) == 0
		? LoadBlackWhiteRows( recognized.File, records, recognized.Trailer, path )
		: MapPage( path, recognized.Trailer.PageOffset, *records.ColorInfo, recognized.Headers.Info.biBitCount == 24 );
	// The wrapper carries the header's properties and the new metadata, while the pixels stay in
	// the page it wraps.
	const Twk::CPtr<CImageWithModifiedInfo> result( new CImageWithModifiedInfo( page.Ptr() ) );
	result->SetProperties( properties.Ptr() );
	result->SetMetadata( metadata.Ptr() );
	image = result;
}

void ReadLegacyDocumentPreview( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path )
{
	image.Release();
	CRecognizedFile recognized;
	Twk::CPtr<IPropertySet> properties;
	CLegacyDocumentRecords records;
	if( !recognized.OpenWithHeader( path, properties, records ) ) {
		return;
	}
	const uint32_t bits = records.Params->GetAttributes();
	// The attribute bit must be tested before PreviewInfo is used, which is null without it; the
	// image is then already null.
	if( ( bits & LegacyPreview ) == 0 ) {
		return;
	}
	image = MapPage( path, recognized.Trailer.PreviewOffset, *records.PreviewInfo, ( bits & LegacyRgbPreview ) != 0 );
}

// The older inline record

void CImageDocumentImpl::LoadFromInlineArchive( Twk::CArchive& archive )
{
	TWK_ASSERT( !open && folderPath.IsEmpty() );
	bool generated = false;
	// The empty name asks for a generated folder, which the assertion below requires to be a
	// virtual one.
	const Twk::CUnicodeString folder = MakeTemporaryPath( Twk::CUnicodeString(), generated );
	TWK_ASSERT( generated && Twk::FileSystem::IsVirtualObject( folder ) );
	BindFolder( folder, true );
	const CDocumentFolderLock lock( folderMutex );
	TWK_ASSERT( archive.IsLoading() && properties != nullptr );
	// Loads straight into the document's own set. Once TakeLegacyHeaderValues has removed the four
	// header values, what is left already serves as the document's properties and needs no copy.
	properties->Serialize( archive );
	CLegacyDocumentRecords records;
	if( !TakeLegacyHeaderValues( *properties, records ) ) {
		archive.ThrowBadArchive();
	}
	const uint32_t bits = records.Params->GetAttributes();
	// The inline record brings no open flags, so the storage is fixed: compressed components and a
	// TIFF black-white page, with neither halved chroma nor a whole colour component.
	SetParametersFromLegacy( records, true, true, false, false );
	SetMetadataFromLegacy( records );
	SetSkewAnglesFromLegacy( records );
	SetConvertersFromLegacy( records );
	// The archive is read in sequence: black-white rows, then page pixels, then preview. Changing
	// this order, or skipping a part whose bit is set, would misread everything after it.
	const Twk::CPtr<CMemoryRLEImage> blackWhite( new CMemoryRLEImage( records.BlackWhiteInfo.Ptr() ) );
	CMemoryRLEImage::LoadRowsFromArchive( archive, blackWhite.Ptr() );
	Twk::CPtr<IImage> page;
	if( ( bits & LegacyPagePixels ) != 0 ) {
		// There is no BMP header in this form, so an attribute bit tells RGB from gray for the
		// page as well.
		page = ReadRasterRows( records.ColorInfo.Ptr(), ( bits & LegacyRgbPage ) != 0, archive );
	}
	Twk::CPtr<IImage> previewPage;
	if( ( bits & LegacyPreview ) != 0 ) {
		previewPage = ReadRasterRows( records.PreviewInfo.Ptr(), ( bits & LegacyRgbPreview ) != 0, archive );
	}
	// All images have been read by now, so a record that ends too early throws before the folder
	// is written.
	WriteConvertedFolder( page.Ptr(), blackWhite.Ptr(), previewPage.Ptr() );
	MarkOpen();
	TWK_ASSERT( IsConsistent() );
}

Twk::CPtr<IImage> CImageDocumentImpl::ReadRasterRows( const IImageInfo* info, bool isColor, Twk::CArchive& archive )
{
	TWK_ASSERT( info != nullptr && archive.IsLoading() );
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// Rows in the archive have no padding, unlike those of the image created below with 4-byte
	// alignment: an RGB row 101 wide takes 303 bytes here and 304 there. The cast widens before
	// multiplying.
	const size_t rowBytes = static_cast<size_t>( width ) * ( isColor ? 3 : 1 );
	// The rows must be there before an image of their size is made.
	if( archive.BytesLeft() < static_cast<int64_t>( rowBytes ) * height ) {
		archive.ThrowBadArchive();
	}
	const Twk::CPtr<IImageServices> services = GetImageServices();
	IImageInfo* sized = const_cast<IImageInfo*>( info );
	const Twk::CPtr<IImage> image = isColor ? services->CreateRGBMemoryImage( sized, 4 ) : services->CreateGrayMemoryImage( sized, 4 );
	const Twk::CPtr<IImageWriter> writer = image->GetImageWriter();
	// Exactly one of the two writers is set, and isColor selects the same one again for each row.
	IRGBImageWriter* rgbWriter = isColor ? Twk::CheckedCast<IRGBImageWriter>( writer.Ptr() ) : nullptr;
	IGrayImageWriter* grayWriter = isColor ? nullptr : Twk::CheckedCast<IGrayImageWriter>( writer.Ptr() );
	for( int y = 0; y < height; y++ ) {
		void* row = isColor ? static_cast<void*>( rgbWriter->GetLineBuffer( y ) ) : static_cast<void*>( grayWriter->GetLineBuffer( y ) );
		try {
			archive.Read( row, rowBytes );
		} catch( ... ) {
			// The line obtained above is given back on failure too, before the error goes on to
			// the caller.
			writer->ReleaseLine( y );
			throw;
		}
		writer->ReleaseLine( y );
	}
	return image;
}

} // namespace Image
