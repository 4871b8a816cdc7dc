// The component file forms of a document folder: BMP files mapped in place
// and TIFF files written and read through the TIFF format module.
#include "image/document/ComponentFiles.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/MappedRasterImage.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "platform/windows/Gdi.h"

#include "framework/File.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace Image {

namespace {

// PutU16 stores it low byte first, so the file begins with the bytes 42 4D.
constexpr uint16_t BmpType = 0x4D42; // "BM"

// The bytes are cut out by shifts, so the stored order does not depend on the host and offsets
// such as 2 or 10 need no alignment. Bits above the 16th are dropped. The vector must already
// reach past the field, since indexing is not checked.
void PutU16( std::vector<uint8_t>& bytes, size_t at, uint32_t value )
{
	bytes[at] = static_cast<uint8_t>( value );
	bytes[at + 1] = static_cast<uint8_t>( value >> 8 );
}

void PutU32( std::vector<uint8_t>& bytes, size_t at, uint32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes[at + static_cast<size_t>( i )] = static_cast<uint8_t>( value >> ( 8 * i ) );
	}
}

// The little-endian field at the offset of a header read whole.
template<class T>
T Field( const uint8_t* bytes, size_t at )
{
	// The value is gathered unsigned, so that no shift touches a sign bit, and copied into T at
	// the end. For int32_t the bytes FE FF FF FF give 0xFFFFFFFE, which the copy turns into -2.
	std::make_unsigned_t<T> field = 0;
	for( size_t i = 0; i < sizeof( T ); i++ ) {
		// A 16-bit operand is promoted to int by the shift, so the outer cast brings it back to
		// the width of the field.
		field |= static_cast<std::make_unsigned_t<T>>( static_cast<std::make_unsigned_t<T>>( bytes[at + i] ) << ( 8 * i ) );
	}
	T value;
	std::memcpy( &value, &field, sizeof( T ) );
	return value;
}

// Opens an entry for reading (a regular file, no link followed); false when
// there is none to read.
bool TryOpenEntry( Twk::CFile& file, const Twk::CUnicodeString& path )
{
	return file.TryOpen( path, Twk::CFile::modeRead | Twk::CFile::modeNoFollow | Twk::CFile::modeRegularOnly );
}

// Takes 64 bits so that a height negated from a header, up to 2147483648, can be tested before it
// is narrowed to int.
bool IsPageSide( int64_t side )
{
	return side >= 1 && side <= MaxImageSide;
}

// The checked region of an open file as a read-only image, or null.
Twk::CPtr<IImage> MapPageRegion( Twk::CFile& file, int64_t offset, int width, int height, int resolution, TImageColorType colorType )
{
	TWK_ASSERT( colorType == ICT_Gray || colorType == ICT_Color );
	// These values may come straight from a file's headers, so a bad one gives null; only the
	// colour type is the caller's duty.
	if( !IsPageSide( width ) || !IsPageSide( height ) || offset < BmpRgbHeaderSize || resolution < 0 ) {
		return nullptr;
	}
	// Subtracting the offset cannot overflow, and an offset past the end gives a negative number
	// that fails the test too. A 3 x 2 RGB page needs rows of 12 bytes, 24 in all, so with offset
	// 54 the file must hold at least 78 bytes.
	if( file.GetLength() - offset < GetBmpPixelDataSize( width, height, colorType ) ) {
		return nullptr;
	}
	const Twk::CPtr<IImageInfo> info( new CImageInfo( width, height, resolution, resolution ) );
	if( colorType == ICT_Gray ) {
		// The handle whose length was just tested is mapped, not the path opened again, so the
		// test holds for the very file behind the pixels.
		return Twk::CPtr<IImage>( new CMappedRasterImage<CGrayColor>( file.Handle(), offset, Twk::CMapping::MM_ReadOnly, info.Ptr(), 4 ) );
	}
	return Twk::CPtr<IImage>( new CMappedRasterImage<CRGBColor>( file.Handle(), offset, Twk::CMapping::MM_ReadOnly, info.Ptr(), 4 ) );
}

// The TIFF format module, or ERR_IMAGE_COMPONENT_NOT_AVAILABLE.
ITiffImageFileFormat& TiffFormat()
{
	// The cast gives null both for a format that is not there and for one without the TIFF
	// interface, so both end in the same error.
	auto* format = dynamic_cast<ITiffImageFileFormat*>( GetImageServices()->GetFileFormats()->GetFormatById( IFF_Tiff ) );
	if( format == nullptr ) {
		Twk::GenerateCheck( ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	}
	return *format;
}

// The entry file as the writer sees it: its syncs are left to the entry's
// commit, which makes them when asked.
class CUnsyncedFile : public Twk::CBaseFile {
public:
	// Keeps a reference, so the wrapped file must outlive this object. Only the members below are
	// forwarded; a sync is not among them and so does not reach the entry file.
	explicit CUnsyncedFile( Twk::CBaseFile& file ) : file( file ) {}

	size_t Read( void* buffer, size_t count ) override { return file.Read( buffer, count ); }
	void Write( const void* buffer, size_t count ) override { file.Write( buffer, count ); }
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override { return file.Seek( offset, origin ); }
	int64_t GetPosition() const override { return file.GetPosition(); }
	int64_t GetLength() const override { return file.GetLength(); }
	void SetLength( int64_t length ) override { file.SetLength( length ); }
	Twk::CUnicodeString GetFileName() const override { return file.GetFileName(); }

private:
	Twk::CBaseFile& file;
};

void WriteTiff( IImage* image, const Twk::CUnicodeString& path, bool flush, const std::function<void( IImageWriteParams& )>& setParams )
{
	// Looked up before the entry writer exists, so a missing module is reported before an entry is
	// begun.
	ITiffImageFileFormat& format = TiffFormat();
	CEntryFileWriter entry( path );
	{
		// The block ends the parameters, the writer and the wrapper, in that order, before the
		// commit, so whatever the writer still does to the file as it goes is part of what is
		// committed.
		CUnsyncedFile file( entry.File() );
		const Twk::CPtr<IImageFileWriter> writer = format.CreateWriter( &file );
		const Twk::CPtr<IImageWriteParams> params = format.CreateWriteParams();
		// The caller's compression choices must be in place before WriteImage, which gets the
		// parameters together with the image.
		setParams( *params );
		writer->WriteImage( image, params.Ptr() );
	}
	// Reached only when nothing above threw; after an exception the entry goes out of scope
	// uncommitted.
	entry.Commit( flush );
}

// Opens the entry anew for the format module, as an entry is read.
class CEntryFileOpener : public IBaseFileOpener {
public:
	// Keeps its own copy of the path, as the format module may call OpenBaseFile at a time of its
	// choosing.
	explicit CEntryFileOpener( const Twk::CUnicodeString& path ) : path( path ) {}

	std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override
	{
		auto file = std::make_unique<Twk::CFile>();
		CImageDocumentImpl::OpenEntryFile( *file, path );
		return file;
	}
	Twk::CUnicodeString GetFileName() const override { return path; }

private:
	const Twk::CUnicodeString path;
};

} // namespace

// Fields are picked by offset from the raw bytes because the compiler pads CBmpFileHeader: bfSize
// lies at 2 in the file but normally at 4 in the struct. A short read leaves the header untouched,
// while a wrong type still fills it before false is returned.
bool ReadBmpFileHeader( Twk::CBaseFile& file, CBmpFileHeader& header )
{
	uint8_t bytes[BmpFileHeaderSize];
	if( file.Seek( 0, Twk::CBaseFile::SeekBegin ) != 0 || file.Read( bytes, sizeof( bytes ) ) != sizeof( bytes ) ) {
		return false;
	}
	header.bfType = Field<uint16_t>( bytes, 0 );
	header.bfSize = Field<uint32_t>( bytes, 2 );
	header.bfReserved1 = Field<uint16_t>( bytes, 6 );
	header.bfReserved2 = Field<uint16_t>( bytes, 8 );
	header.bfOffBits = Field<uint32_t>( bytes, 10 );
	return header.bfType == BmpType;
}

// Seeks to its own place, so it does not depend on ReadBmpFileHeader having run. True means only
// that 40 bytes were read; judging the values is left to the caller.
bool ReadBmpInfoHeader( Twk::CBaseFile& file, Win::BITMAPINFOHEADER& header )
{
	uint8_t bytes[BmpInfoHeaderSize];
	if( file.Seek( BmpFileHeaderSize, Twk::CBaseFile::SeekBegin ) != BmpFileHeaderSize
		|| file.Read( bytes, sizeof( bytes ) ) != sizeof( bytes ) )
	{
		return false;
	}
	header.biSize = Field<uint32_t>( bytes, 0 );
	header.biWidth = Field<int32_t>( bytes, 4 );
	header.biHeight = Field<int32_t>( bytes, 8 );
	header.biPlanes = Field<uint16_t>( bytes, 12 );
	header.biBitCount = Field<uint16_t>( bytes, 14 );
	header.biCompression = Field<uint32_t>( bytes, 16 );
	header.biSizeImage = Field<uint32_t>( bytes, 20 );
	header.biXPelsPerMeter = Field<int32_t>( bytes, 24 );
	header.biYPelsPerMeter = Field<int32_t>( bytes, 28 );
	header.biClrUsed = Field<uint32_t>( bytes, 32 );
	header.biClrImportant = Field<uint32_t>( bytes, 36 );
	return true;
}

namespace {

// Numerator and divisor are doubled so that adding 254, half of 508, rounds half up in whole
// numbers. 300 dpi gives 6000254 / 508 = 11811. The product passes 32 bits above 107374 dpi, hence
// int64_t.
constexpr int64_t PixelsPerMetre( int64_t dpi )
{
	return ( dpi * 20000 + 254 ) / 508;
}

// Ties the constant in the header to the formula: the limit still fits a signed 32-bit field and
// one dpi more does not. Change either and this stops the build.
static_assert( PixelsPerMetre( MaxComponentResolution ) <= INT32_MAX && PixelsPerMetre( MaxComponentResolution + 1 ) > INT32_MAX );

} // namespace

void CheckComponentResolution( int dpi )
{
	if( dpi > MaxComponentResolution ) {
		Twk::GenerateCheck( ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Twk::CUnicodeString(),
			Twk::CUnicodeString::Format( "%d dpi", MaxComponentResolution ), Twk::CUnicodeString() );
	}
}

int PixelsPerMetreFromDpi( int dpi )
{
	TWK_ASSERT( dpi >= 0 );
	// Must come before the conversion, whose result fits an int only up to the limit.
	CheckComponentResolution( dpi );
	return static_cast<int>( PixelsPerMetre( dpi ) );
}

int DpiFromPixelsPerMetre( int pixelsPerMetre )
{
	TWK_ASSERT( pixelsPerMetre >= 0 );
	if( pixelsPerMetre == 0 ) {
		return 0;
	}
	// The reverse with the same half-up rounding: 11811 gives 6009988 / 20000 = 300. Values from 1
	// to 19 would round to 0, which stands for a stored 0 alone, so they are raised to 1.
	return std::max( 1, static_cast<int>( ( int64_t{ pixelsPerMetre } * 508 + 10000 ) / 20000 ) );
}

// Counted in 64 bits because a large colour page passes the signed 32-bit range: 32512 x 32512
// takes 97536 x 32512 = 3171090432 bytes.
int64_t GetBmpPixelDataSize( int width, int height, TImageColorType colorType )
{
	TWK_ASSERT( width >= 1 && height >= 1 );
	int64_t row = 0;
	switch( colorType ) {
		case ICT_BlackWhite:
			row = ( int64_t{ width } + 7 ) / 8;
			break;
		case ICT_Gray:
			row = width;
			break;
		case ICT_Color:
			row = int64_t{ width } * 3;
			break;
		default:
			TWK_INTERNAL_ERROR( "colour type" );
	}
	// Evaluated left to right, so the row is rounded up before it is multiplied: a colour row of 5
	// pixels has 15 bytes and counts as 16.
	return ( row + 3 ) / 4 * 4 * height;
}

Twk::CPtr<IImage> CreateMappedPageImage( const Twk::CUnicodeString& path, int64_t offset, int width, int height, int resolution,
	TImageColorType colorType )
{
	Twk::CFile file;
	if( !TryOpenEntry( file, path ) ) {
		return nullptr;
	}
	return MapPageRegion( file, offset, width, height, resolution, colorType );
}

// Document members

int64_t CImageDocumentImpl::GetBmpPixelDataSize( int width, int height, TImageColorType colorType )
{
	// The namespace must be named; a plain call would find this member again and recurse without
	// end.
	return Image::GetBmpPixelDataSize( width, height, colorType );
}

// Sizes and fills the entry file up to the pixel area and returns a writable image mapped over the
// rest. The pixels are the caller's to write, and so is the commit of the entry, which is not made
// here.
Twk::CPtr<IImage> CImageDocumentImpl::CreateBmpComponentFile( const IImageInfo* info, TImageColorType colorType, CEntryFileWriter& entry )
{
	TWK_ASSERT( info != nullptr && ( colorType == ICT_Gray || colorType == ICT_Color ) );
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// ReadBmpComponentFile refuses a file whose two resolutions differ, so such a page must not be
	// written.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	const bool gray = colorType == ICT_Gray;
	const int headerSize = gray ? BmpGrayHeaderSize : BmpRgbHeaderSize;
	const int64_t fileSize = headerSize + GetBmpPixelDataSize( width, height, colorType );
	// Converted before the file is touched, so a resolution above the limit raises its error with
	// the entry unchanged.
	const int pixelsPerMetre = PixelsPerMetreFromDpi( info->GetHorizontalResolution() );

	// Zero-filled, so fields not put below are stored as 0, among them the compression, which the
	// reader requires to be 0.
	std::vector<uint8_t> header( static_cast<size_t>( headerSize ), 0 );
	PutU16( header, 0, BmpType );
	PutU32( header, 2, static_cast<uint32_t>( fileSize ) );
	PutU32( header, 10, static_cast<uint32_t>( headerSize ) );
	// From here on an offset is that of the info header field plus 14: 26 is the planes field at
	// 12, and 38 and 42 are the resolutions at 24 and 28.
	PutU32( header, 14, BmpInfoHeaderSize );
	PutU32( header, 18, static_cast<uint32_t>( width ) );
	// A negative height marks the rows as top-down: 100 rows are stored as 0xFFFFFF9C, and the
	// reader negates the value back.
	PutU32( header, 22, static_cast<uint32_t>( -height ) );
	PutU16( header, 26, 1 );
	PutU16( header, 28, gray ? 8 : 24 );
	PutU32( header, 38, static_cast<uint32_t>( pixelsPerMetre ) );
	PutU32( header, 42, static_cast<uint32_t>( pixelsPerMetre ) );
	if( gray ) {
		// Entry i shows ink density i: blue, green and red 255 - i.
		for( int i = 0; i < 256; i++ ) {
			const size_t at = static_cast<size_t>( BmpRgbHeaderSize + 4 * i );
			// The fourth byte of an entry stays 0. The last entry starts at 54 + 4 x 255 = 1074
			// and ends just before the pixels at 1078.
			header[at] = header[at + 1] = header[at + 2] = static_cast<uint8_t>( 255 - i );
		}
	}
	Twk::CFile& file = entry.File();
	// Also cuts a longer file to size, which posix_fallocate would not do.
	file.SetLength( fileSize );
	// Every block taken before a pixel is mapped: a full file system is the
	// file error here, never a fault on a mapped page.
	if( const int error = ::posix_fallocate( file.Handle(), 0, static_cast<off_t>( fileSize ) ); error != 0 ) {
		// posix_fallocate returns its error number and does not set errno, so the returned value
		// is the one to pass on.
		Twk::GenerateFileException( error, file.GetFileName() );
	}
	file.SeekToBegin();
	file.Write( header.data(), header.size() );
	if( gray ) {
		return Twk::CPtr<IImage>( new CMappedRasterImage<CGrayColor>( file.Handle(), headerSize, Twk::CMapping::MM_ReadWrite, info, 4 ) );
	}
	return Twk::CPtr<IImage>( new CMappedRasterImage<CRGBColor>( file.Handle(), headerSize, Twk::CMapping::MM_ReadWrite, info, 4 ) );
}

Twk::CPtr<IImage> CImageDocumentImpl::ReadBmpComponentFile( const Twk::CUnicodeString& path )
{
	Twk::CFile file;
	if( !TryOpenEntry( file, path ) ) {
		return nullptr;
	}
	CBmpFileHeader fileHeader;
	Win::BITMAPINFOHEADER info{};
	if( !ReadBmpFileHeader( file, fileHeader ) || !ReadBmpInfoHeader( file, info ) ) {
		return nullptr;
	}
	// Widened before the negation, as the lowest 32-bit value has no positive counterpart in int.
	// A bottom-up file has a positive height, which turns negative here and fails IsPageSide.
	const int64_t height = -int64_t{ info.biHeight };
	if( info.biPlanes != 1 || !IsPageSide( info.biWidth ) || !IsPageSide( height ) || info.biCompression != 0
		|| info.biXPelsPerMeter != info.biYPelsPerMeter || info.biXPelsPerMeter < 0 || ( info.biBitCount != 8 && info.biBitCount != 24 ) ) {
		return nullptr;
	}
	// Only the headers are judged so far; MapPageRegion still tests the offset and whether the
	// file holds every row.
	return MapPageRegion( file, fileHeader.bfOffBits, info.biWidth, static_cast<int>( height ), DpiFromPixelsPerMetre( info.biXPelsPerMeter ),
		info.biBitCount == 8 ? ICT_Gray : ICT_Color );
}

void CImageDocumentImpl::WriteTiffComponentFile( IImage* image, const Twk::CUnicodeString& path, bool lossy, bool flush )
{
	TWK_ASSERT( image != nullptr );
	const TImageColorType colorType = image->GetColorType();
	// The lossless form is for gray pages only; a colour page must come with lossy set.
	TWK_ASSERT( lossy || colorType == ICT_Gray );
	WriteTiff( image, path, flush, [lossy, colorType]( IImageWriteParams& params ) {
		params.SetPredictor( true );
		if( lossy ) {
			params.SetQuality( 90 );
			params.SetCompression( colorType == ICT_Color ? IC_JpegYCbCr : IC_Jpeg );
		} else {
			params.SetCompression( IC_Zip );
			params.SetCompressionLevel( 3 );
		}
	} );
}

void CImageDocumentImpl::WriteBlackWhiteTiff( IImage* image, const Twk::CUnicodeString& path, bool flush )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The image info must come bare: properties or metadata on it are an assertion failure, so the
	// caller has to leave them off.
	TWK_ASSERT( info->GetProperties() == nullptr );
	TWK_ASSERT( info->GetMetadata() == nullptr );
	WriteTiff( image, path, flush, []( IImageWriteParams& params ) { params.SetCompression( IC_CcittG4 ); } );
}

Twk::CPtr<IImage> CImageDocumentImpl::ReadTiffComponentFile( const Twk::CUnicodeString& path, bool readAsGray )
{
	{
		// Any other file that does not open is unreadable, below.
		Twk::CFile probe;
		// errno has to be read directly after the failed open, before another call can change it.
		// An absent file thus gives null without needing the TIFF module.
		if( !TryOpenEntry( probe, path ) && errno == ENOENT ) {
			return nullptr;
		}
	}
	// Kept outside the try block: inside, the check error for a missing module would be caught and
	// look like an unreadable file.
	ITiffImageFileFormat& format = TiffFormat();
	try {
		const Twk::CPtr<IBaseFileOpener> opener( new CEntryFileOpener( path ) );
		const Twk::CPtr<ITiffImageFile> file = Twk::CheckedCast<ITiffImageFile>( format.OpenFile( opener.Ptr() ) );
		TWK_ASSERT( file != nullptr );
		// Set before the page is requested, so that the request is made with the choice in force.
		file->SetReadAsGray( readAsGray );
		if( file->GetPageCount() < 1 ) {
			return nullptr;
		}
		return file->GetPageImage( 0 );
	} catch( const Twk::CCheckError& ) {
		// A file the format module rejects counts as no image. Only the two exception classes
		// caught here become null; others go on to the caller.
		return nullptr;
	} catch( const Twk::CMemoryException& ) {
		return nullptr;
	}
}

} // namespace Image
