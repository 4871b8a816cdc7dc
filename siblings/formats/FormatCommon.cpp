// Limits, errors, the row source, memory openers and the format base.
#include "siblings/formats/FormatCommon.h"

#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"

#include "framework/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace ImageFormats {

namespace {

// The starting values come from the member defaults of CDecodeLimits, so 64 MiB of slack and a
// ratio of 4096 are stated in one place. Both variables serve the whole process, and being atomic
// they can be read by decoders on other threads while SetDecodeLimits stores new ones.
std::atomic<int64_t> slackBytes{ CDecodeLimits().SlackBytes };
std::atomic<int64_t> expansionRatio{ CDecodeLimits().ExpansionRatio };

} // namespace

// Both sides are widened to 64 bits before they are multiplied. Black-white rows are rounded up to
// whole bytes: a page 10 wide and 3 high takes (10 + 7) / 8 = 2 bytes a row, 6 in all, while gray
// takes 30 and colour 90.
int64_t DecodedPageBytes( const CPageLayout& layout )
{
	const int64_t width = layout.Width;
	const int64_t height = layout.Height;
	switch( layout.ColorType ) {
		case Image::ICT_BlackWhite:
			return ( width + 7 ) / 8 * height;
		case Image::ICT_Gray:
			return width * height;
		case Image::ICT_Color:
			return width * height * 3;
	}
	// The switch has no default, so only a value outside the three colour types gets here.
	TWK_INTERNAL_ERROR( "colour type" );
}

CDecodeLimits GetDecodeLimits()
{
	return CDecodeLimits{ slackBytes.load(), expansionRatio.load() };
}

CDecodeLimits SetDecodeLimits( const CDecodeLimits& limits )
{
	// Zero slack is allowed, but a ratio below 1 is not: it could refuse a file whose page takes
	// no more bytes than the file itself.
	TWK_ASSERT( limits.SlackBytes >= 0 && limits.ExpansionRatio >= 1 );
	const CDecodeLimits old = GetDecodeLimits();
	slackBytes = limits.SlackBytes;
	expansionRatio = limits.ExpansionRatio;
	return old;
}

void RaiseInvalidFile( const Twk::CUnicodeString& fileName )
{
	Twk::GenerateCheck( Image::ERR_IMAGE_INVALID_IMAGE_FILE, fileName );
}

void RaiseCodecError( const Twk::CError& id, const Twk::CUnicodeString& fileName, const char* detail )
{
	// For "a.png" and the detail "bad header" the text is " in 'a.png': bad header"; with a null
	// or empty detail it stops after the closing quote.
	Twk::CUnicodeString text = u" in '" + fileName + u"'";
	if( detail != nullptr && detail[0] != '\0' ) {
		text += u": " + Twk::CUnicodeString( detail );
	}
	Twk::GenerateCheck( id, text );
}

void CheckPageLayout( const CPageLayout& layout, int64_t encodedBytes, const Twk::CUnicodeString& fileName )
{
	// The sides must be checked before the size is worked out, because the 64-bit arithmetic below
	// relies on their upper bound.
	const auto sideOk = []( int side ) { return side >= 1 && side <= MaxPageSide; };
	if( !sideOk( layout.Width ) || !sideOk( layout.Height ) ) {
		RaiseInvalidFile( fileName );
	}
	// A bad resolution is the decoder's error, not the file's: decoders must bring what a file
	// states into range first, as ResolutionFromDpi and DpiFromPixelsPerMetre do by answering 0.
	TWK_ASSERT( layout.XResolution >= 0 && layout.XResolution <= MaxResolution );
	TWK_ASSERT( layout.YResolution >= 0 && layout.YResolution <= MaxResolution );
	const CDecodeLimits limits = GetDecodeLimits();
	// Sides below 2^15 keep every product within 64 bits.
	const int64_t allowed = limits.SlackBytes + limits.ExpansionRatio * ( encodedBytes > 0 ? encodedBytes : 0 );
	// With the default limits a file of 1000 bytes may claim 67108864 + 4096 x 1000 = 71204864
	// bytes. A colour page of 5000 x 5000 needs 75000000 and is refused, while the same page in
	// gray needs 25000000 and passes. A negative encodedBytes counts as 0, which leaves the slack
	// alone.
	if( DecodedPageBytes( layout ) > allowed ) {
		RaiseInvalidFile( fileName );
	}
}

int ResolutionFromDpi( double dpi )
{
	// Written so that NaN fails too.
	if( !( dpi >= 0.5 && dpi < MaxResolution + 0.5 ) ) {
		return 0;
	}
	// Adding a half and truncating rounds to nearest: 299.7 gives 300 and 0.5 gives 1. The upper
	// bound above is exclusive, so the result cannot reach MaxResolution + 1.
	return static_cast<int>( dpi + 0.5 );
}

int DpiFromPixelsPerMetre( int64_t pixelsPerMetre )
{
	// The upper bound keeps the multiplication by 254 below far inside 64 bits.
	if( pixelsPerMetre < 1 || pixelsPerMetre > int64_t{ 1 } << 40 ) {
		return 0;
	}
	// An inch is 0.0254 metre, taken here as 254 / 10000, and the 5000 rounds to nearest. For
	// 11811 the sum is 2999994 + 5000 = 3004994, which gives 300. Small values such as 1 round
	// down to 0, that is, unknown.
	const int64_t dpi = ( pixelsPerMetre * 254 + 5000 ) / 10000;
	return dpi > MaxResolution ? 0 : static_cast<int>( dpi );
}

int64_t PixelsPerMetreFromDpi( int dpi )
{
	// The 99 makes the integer division round up. 72 dpi gives (283464 + 99) / 100 = 2835, which
	// DpiFromPixelsPerMetre turns back into 72.
	return dpi <= 0 ? 0 : ( int64_t{ dpi } * 3937 + 99 ) / 100;
}

CPageSource::CPageSource( Image::IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	layout.Width = info->GetWidth();
	layout.Height = info->GetHeight();
	layout.ColorType = image->GetColorType();
	layout.XResolution = info->GetHorizontalResolution();
	layout.YResolution = info->GetVerticalResolution();
	// The orientation that the metadata records, for the writers to carry.
	if( const Twk::CPtr<Image::IMetadata> metadata = info->GetMetadata(); metadata != nullptr ) {
		int64_t orientation = 0;
		const Twk::CPtr<Image::IMetadataEntry> entry = metadata->GetEntry( u"orientation" );
		// An entry that is absent, not an integer or outside 1 to 8 leaves the layout's
		// orientation at 0, which stands for none recorded.
		if( entry != nullptr && entry->GetIntegerValue( orientation ) && orientation >= 1 && orientation <= 8 ) {
			layout.Orientation = static_cast<int>( orientation );
		}
	}
	TWK_ASSERT( layout.Width >= 1 && layout.Height >= 1 );
	reader = image->GetImageReader();
	// One buffer serves all three row methods, so it is sized for the largest form, three bytes a
	// pixel. Sharing it is also why a returned row is overwritten by the next call of any of them.
	row.resize( static_cast<size_t>( layout.Width ) * 3 + 2 );
}

CPageSource::~CPageSource() = default;

const uint8_t* CPageSource::BitsRow( int y, bool blackIsOne )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_BlackWhite );
	auto* rle = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() );
	Image::RleLineToPackedBits( rle->GetLine( y ), row.data(), layout.Width, blackIsOne );
	// The line can be released before returning because the caller gets the converted copy in row,
	// not the reader's memory.
	rle->ReleaseLine( y );
	return row.data();
}

const uint8_t* CPageSource::GrayRow( int y, bool brightness )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_Gray );
	auto* gray = Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() );
	const CGrayColor* line = gray->GetLine( y );
	const size_t width = static_cast<size_t>( layout.Width );
	if( brightness ) {
		for( size_t x = 0; x < width; x++ ) {
			// The image keeps ink, where 0 is white, so light is its complement: ink 0 becomes 255
			// and ink 30 becomes 225.
			row[x] = static_cast<uint8_t>( 255 - line[x] );
		}
	} else {
		// The plain copy relies on CGrayColor being one byte that already holds ink.
		std::memcpy( row.data(), line, width );
	}
	gray->ReleaseLine( y );
	return row.data();
}

const uint8_t* CPageSource::RgbRow( int y, bool rgbOrder )
{
	TWK_ASSERT( layout.ColorType == Image::ICT_Color );
	auto* rgb = Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() );
	const CRGBColor* line = rgb->GetLine( y );
	const size_t width = static_cast<size_t>( layout.Width );
	if( rgbOrder ) {
		uint8_t* out = row.data();
		for( size_t x = 0; x < width; x++, out += 3 ) {
			out[0] = line[x].Red;
			out[1] = line[x].Green;
			out[2] = line[x].Blue;
		}
	} else {
		// The plain copy relies on CRGBColor being exactly three bytes in blue, green, red order;
		// a change to that layout would break this branch but not the one above.
		std::memcpy( row.data(), line, width * 3 );
	}
	rgb->ReleaseLine( y );
	return row.data();
}

CMemoryViewFile::CMemoryViewFile( const void* data, size_t size, const Twk::CUnicodeString& name ) :
	data( static_cast<const uint8_t*>( data ) ),
	size( size ),
	name( name )
{
	TWK_ASSERT( data != nullptr || size == 0 );
}

CMemoryViewFile::CMemoryViewFile( std::shared_ptr<const std::vector<uint8_t>> shared, const Twk::CUnicodeString& name ) :
	CMemoryViewFile( shared->data(), shared->size(), name )
{
	// The delegated constructor has already taken the pointer and size from the vector. Moving the
	// shared pointer does not move the vector's bytes, so data stays valid for as long as kept
	// holds them.
	kept = std::move( shared );
}

size_t CMemoryViewFile::Read( void* buffer, size_t count )
{
	const size_t at = static_cast<size_t>( position );
	// Seek may leave the position beyond the end, so that case is tested before the subtraction,
	// which would otherwise wrap around. With size 10 and position 8, a request for 5 bytes gets
	// 2.
	const size_t n = at >= size ? 0 : std::min( count, size - at );
	if( n > 0 ) {
		std::memcpy( buffer, data + at, n );
	}
	position += static_cast<int64_t>( n );
	return n;
}

void CMemoryViewFile::Write( const void*, size_t )
{
	TWK_INTERNAL_ERROR( "write to a read-only view" );
}

void CMemoryViewFile::SetLength( int64_t )
{
	TWK_INTERNAL_ERROR( "resize of a read-only view" );
}

int64_t CMemoryViewFile::Seek( int64_t offset, TSeekOrigin origin )
{
	const int64_t base = origin == SeekBegin ? 0 : origin == SeekCurrent ? position : static_cast<int64_t>( size );
	// The overflow test comes first so that base + offset is only computed when it fits. The base
	// is never negative, so a negative offset cannot overflow. Going past the end is allowed; a
	// refused seek leaves the position as it was.
	if( ( offset > 0 && base > INT64_MAX - offset ) || base + offset < 0 ) {
		Twk::GenerateFileException( EINVAL, name );
	}
	position = base + offset;
	return position;
}

bool CBufferedReader::Fill()
{
	const size_t n = file.Read( buffer, sizeof( buffer ) );
	// After a read of 0 bytes next equals end, so the following ReadByte comes here again and
	// answers -1 again, and Position still agrees with the file.
	next = buffer;
	end = buffer + n;
	return n > 0;
}

size_t ReadAvailable( Twk::CBaseFile& file, void* buffer, size_t count )
{
	size_t got = 0;
	while( got < count ) {
		// A single Read may deliver less than asked without being at the end, so reading goes on
		// until the count is met or a read gives nothing.
		const size_t n = file.Read( static_cast<uint8_t*>( buffer ) + got, count - got );
		if( n == 0 ) {
			break;
		}
		got += n;
	}
	return got;
}

size_t CCallbackFile::Read( void* buffer, size_t count ) noexcept
{
	// A failure is sticky: the library sees an end of data at every further read until
	// RaiseFileError clears the kept error. Bytes that arrived before the exception in the same
	// call are not reported.
	if( FileError != nullptr ) {
		return 0;
	}
	try {
		return ReadAvailable( *File, buffer, count );
	} catch( ... ) {
		FileError = std::current_exception();
		return 0;
	}
}

const uint8_t* CCallbackFile::ReadInPlace( size_t* count ) noexcept
{
	*count = 0;
	// Only a memory view has bytes that can be handed out directly. The pointer returned points
	// into the view's data, so it lives no longer than those bytes do.
	auto* view = dynamic_cast<CMemoryViewFile*>( File );
	if( view == nullptr || FileError != nullptr ) {
		return nullptr;
	}
	const int64_t at = view->GetPosition();
	const int64_t length = view->GetLength();
	if( at >= length ) {
		return nullptr;
	}
	*count = static_cast<size_t>( length - at );
	try {
		// Moving to the end makes the bytes count as read, so a later Read answers 0 instead of
		// delivering them a second time.
		view->Seek( 0, Twk::CBaseFile::SeekEnd );
	} catch( ... ) {
		FileError = std::current_exception();
		*count = 0;
		return nullptr;
	}
	return view->Data() + at;
}

bool CCallbackFile::Write( const void* buffer, size_t count ) noexcept
{
	try {
		File->Write( buffer, count );
		return true;
	} catch( ... ) {
		FileError = std::current_exception();
		return false;
	}
}

bool CCallbackFile::Flush() noexcept
{
	try {
		File->Flush();
		return true;
	} catch( ... ) {
		FileError = std::current_exception();
		return false;
	}
}

void CCallbackFile::RaiseFileError()
{
	if( FileError != nullptr ) {
		// The exchange empties FileError before the exception leaves, so an error is raised once
		// and the object can be used again. Call this only when the library has returned, as an
		// exception must not pass through its frames.
		std::rethrow_exception( std::exchange( FileError, nullptr ) );
	}
}

void PutImage( Image::IImage* image, CPageSink& sink, int xResolution, int yResolution )
{
	CPageSource source( image );
	CPageLayout layout = source.Layout();
	// A resolution of 0 or less keeps the image's own. The orientation that CPageSource found goes
	// to the sink unchanged with the rest of the layout.
	layout.XResolution = xResolution > 0 ? xResolution : layout.XResolution;
	layout.YResolution = yResolution > 0 ? yResolution : layout.YResolution;
	sink.Begin( layout );
	for( int y = 0; y < layout.Height; y++ ) {
		// Gray and colour rows are asked for in the image's own form, so GrayRow and RgbRow only
		// copy them. The flag given to the source must match the one given to the sink, or the
		// colours come out inverted or swapped. Each row is valid only until the next one is
		// fetched, so the sink has to use it within the call.
		switch( layout.ColorType ) {
			case Image::ICT_BlackWhite:
				sink.PutBitsRow( y, source.BitsRow( y, true ), true );
				break;
			case Image::ICT_Gray:
				sink.PutGrayRow( y, source.GrayRow( y, false ), false );
				break;
			case Image::ICT_Color:
				sink.PutRgbRow( y, source.RgbRow( y, false ), false );
				break;
		}
	}
}

CMemoryFileOpener::CMemoryFileOpener( std::shared_ptr<const std::vector<uint8_t>> bytes, const Twk::CUnicodeString& name ) :
	bytes( std::move( bytes ) ),
	name( name )
{
	// The parameter has the same name as the member and has been moved from by now, so the check
	// must go through this.
	TWK_ASSERT( this->bytes != nullptr );
}

std::unique_ptr<Twk::CBaseFile> CMemoryFileOpener::OpenBaseFile()
{
	// Every file has its own position and a share in the bytes, so it may outlive the opener and
	// other files from it.
	return std::make_unique<CMemoryViewFile>( bytes, name );
}

std::vector<uint8_t> ReadFileStart( Image::IBaseFileOpener* opener, size_t count )
{
	TWK_ASSERT( opener != nullptr );
	const std::unique_ptr<Twk::CBaseFile> file = opener->OpenBaseFile();
	std::vector<uint8_t> bytes( count );
	// Shrinking to what was read lets callers take size() as the true count for a short file.
	bytes.resize( ReadAvailable( *file, bytes.data(), count ) );
	return bytes;
}

CImageFileFormatBase::CImageFileFormatBase( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensionList, size_t signatureSize ) :
	id( id ),
	name( name ),
	mimeType( mimeType ),
	signatureSize( signatureSize )
{
	for( const char16_t* extension : extensionList ) {
		extensions.emplace_back( extension );
	}
}

void CImageFileFormatBase::GetExtensions( Twk::CArray<Twk::CUnicodeString>& result ) const
{
	// The extensions are added after whatever the array already holds.
	result.insert( result.end(), extensions.begin(), extensions.end() );
}

bool CImageFileFormatBase::TestSignature( Image::IBaseFileOpener* opener )
{
	const std::vector<uint8_t> start = ReadFileStart( opener, signatureSize );
	return IsSignature( start.data(), start.size() );
}

bool CImageFileFormatBase::HasOwnExtension( const Twk::CUnicodeString& fileName ) const
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( fileName );
	for( const Twk::CUnicodeString& own : extensions ) {
		if( Image::ExtensionsMatch( extension, own ) ) {
			return true;
		}
	}
	return false;
}

bool CImageFileFormatBase::CanOpenFileName( const Twk::CUnicodeString& fileName )
{
	Twk::CFile file;
	if( fileName.IsEmpty() || !file.TryOpen( fileName, Twk::CFile::modeRead ) ) {
		return HasOwnExtension( fileName );
	}
	std::vector<uint8_t> start( signatureSize );
	// The buffer keeps its full size with zeros after a short read, so IsSignature must go by the
	// count and not look beyond it.
	return IsSignature( start.data(), ReadAvailable( file, start.data(), start.size() ) );
}

Twk::CPtr<Image::IImageFile> CImageFileFormatBase::OpenFileByName( const Twk::CUnicodeString& fileName )
{
	const Twk::CPtr<Image::IBaseFileOpener> opener( new Image::CBaseFileOpener( fileName ) );
	return OpenFile( opener.Ptr() );
}

namespace {

// The temporary file of a named writer, which gives the target's name to
// the errors of the codecs.
class CTargetFile : public Twk::CFile {
public:
	explicit CTargetFile( const Twk::CUnicodeString& target ) : target( target ) {}
	Twk::CUnicodeString GetFileName() const override { return target; }

private:
	const Twk::CUnicodeString target;
};

// Writes pages into a temporary file beside the target and moves it over the
// target once the first page is whole; later pages go to the same file.
class CNamedFileWriter : public Image::IImageFileWriter {
public:
	// The temporary name is the target's followed by a new GUID and ".tmp". Writers of the same
	// target therefore do not collide, and the later rename stays within one folder.
	CNamedFileWriter( Image::IImageFileFormat* format, const Twk::CUnicodeString& fileName ) :
		target( fileName ),
		temporary( fileName + u"." + Twk::UnicodeStr( Twk::CreateGuid() ) + u".tmp" ),
		file( fileName )
	{
		TWK_ASSERT( !fileName.IsEmpty() );
		try {
			file.Open( temporary, Twk::CFile::modeReadWrite | Twk::CFile::modeCreate | Twk::CFile::modeExclusive );
		} catch( const Twk::CFileException& e ) {
			// The caller knows the target, not its temporary name.
			Twk::GenerateFileException( e.ErrorCode(), target );
		}
		try {
			writer = format->CreateWriter( &file );
		} catch( ... ) {
			// The destructor does not run for an object whose constructor throws, so the temporary
			// file has to be removed here.
			Discard();
			throw;
		}
	}
	~CNamedFileWriter() override
	{
		// The codec's writer works on file by pointer, so it goes first, while the file is still
		// open.
		writer.Release();
		// Without one whole page the temporary file is deleted and an existing target stays
		// untouched.
		if( !moved ) {
			Discard();
		}
	}

	void WriteImage( Image::IImage* image, Image::IImageWriteParams* params ) override
	{
		writer->WriteImage( image, params );
		// The flush comes before the rename so that the target does not appear while bytes of the
		// page are still held back in the file object. If writing or flushing throws on the first
		// page, moved stays false and the destructor cleans up.
		file.Flush();
		if( !moved ) {
			Twk::FileSystem::Rename( temporary, target );
			moved = true;
		}
	}

private:
	const Twk::CUnicodeString target;
	const Twk::CUnicodeString temporary;
	CTargetFile file;
	Twk::CPtr<Image::IImageFileWriter> writer;
	bool moved = false;

	// Runs in a destructor and in a handler that rethrows, where a second exception would end the
	// program or hide the first, so a standard exception is reported instead of passed on.
	void Discard() noexcept
	{
		try {
			file.Close();
			Twk::FileSystem::Remove( temporary );
		} catch( const std::exception& e ) {
			Twk::ReportFault( __FILE__, __LINE__, e.what() );
		}
	}
};

} // namespace

Twk::CPtr<Image::IImageFileWriter> CImageFileFormatBase::CreateWriter( const Twk::CUnicodeString& fileName )
{
	// The named writer uses the format only in its constructor, to call the CreateWriter overload
	// that takes a file, and keeps no pointer to it.
	return Twk::CPtr<Image::IImageFileWriter>( new CNamedFileWriter( this, fileName ) );
}

Twk::CPtr<Image::IImageWriteParams> CImageFileFormatBase::CreateWriteParams() const
{
	return Twk::CPtr<Image::IImageWriteParams>( new Image::CImageWriteParams );
}

void CheckWritable( Image::IImage* image, Image::TImageCompression compression, const std::vector<Image::TImageCompression>& allowed )
{
	TWK_ASSERT( image != nullptr );
	// An empty list means that only IC_Default is accepted.
	if( compression != Image::IC_Default && std::find( allowed.begin(), allowed.end(), compression ) == allowed.end() ) {
		TWK_INTERNAL_ERROR( "compression the format cannot write for the colour type" );
	}
}

const Image::IImageWriteParams& UsedParams( const Image::IImageWriteParams* params )
{
	// The defaults live as long as the program, so the reference stays valid; all callers share
	// the one object.
	static const Image::CImageWriteParams defaults;
	return params != nullptr ? *params : defaults;
}

namespace {

class CSinglePageImageFile : public Image::IImageFile {
public:
	CSinglePageImageFile( Image::TImageFileFormat formatId, const CSinglePageCodec& codec, std::unique_ptr<Twk::CBaseFile> file ) :
		formatId( formatId ),
		codec( codec ),
		file( std::move( file ) )
	{
		TWK_ASSERT( this->file != nullptr );
		// The layout is dropped; the call is made so that a damaged header fails at opening and
		// not at the first GetPageImage.
		codec.ReadHeader( *this->file );
	}

	int GetPageCount() override { return 1; }
	Twk::CPtr<Image::IImage> GetPageImage( int index ) override
	{
		TWK_ASSERT( index == 0 );
		// Reading the header or an earlier decode has moved the position, and Decode starts from
		// wherever the file stands.
		file->SeekToBegin();
		CImagePageSink sink( formatId );
		codec.Decode( *file, sink );
		return sink.TakeImage();
	}
	Image::TImageFileFormat GetFormatId() const override { return formatId; }
	Twk::CUnicodeString GetFileName() const override { return file->GetFileName(); }

private:
	const Image::TImageFileFormat formatId;
	// A copy of the function pointers, so the open file does not depend on the format object
	// staying alive.
	const CSinglePageCodec codec;
	const std::unique_ptr<Twk::CBaseFile> file;
};

class CSinglePageFileWriter : public Image::IImageFileWriter {
public:
	CSinglePageFileWriter( const CSinglePageCodec& codec, Twk::CBaseFile* file ) :
		codec( codec ),
		file( file )
	{
		TWK_ASSERT( file != nullptr );
	}

	void WriteImage( Image::IImage* image, Image::IImageWriteParams* params ) override
	{
		TWK_ASSERT( !written );
		TWK_ASSERT( image != nullptr );
		const Image::IImageWriteParams& used = UsedParams( params );
		// Checked before the first byte is written, so a refused compression leaves the file as it
		// was.
		CheckWritable( image, used.GetCompression(), codec.Compressions( image->GetColorType() ) );
		CPageSource source( image );
		codec.Encode( source, *file, used );
		written = true;
	}

private:
	const CSinglePageCodec codec;
	// Not owned: the caller keeps the file alive while the writer is in use, as CNamedFileWriter
	// does with its temporary file.
	Twk::CBaseFile* file;
	bool written = false;
};

} // namespace

CSinglePageFormat::CSinglePageFormat( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensions, size_t signatureSize, const CSinglePageCodec& codec ) :
	CImageFileFormatBase( id, name, mimeType, extensions, signatureSize ),
	codec( codec )
{
}

Twk::CPtr<Image::IImageFile> CSinglePageFormat::OpenFile( Image::IBaseFileOpener* opener )
{
	TWK_ASSERT( opener != nullptr );
	// The opened file passes to the image file, which owns it from then on; the opener itself is
	// not kept.
	return Twk::CPtr<Image::IImageFile>( new CSinglePageImageFile( GetFormatId(), codec, opener->OpenBaseFile() ) );
}

Twk::CPtr<Image::IImageFileWriter> CSinglePageFormat::CreateWriter( Twk::CBaseFile* file )
{
	return Twk::CPtr<Image::IImageFileWriter>( new CSinglePageFileWriter( codec, file ) );
}

} // namespace ImageFormats
