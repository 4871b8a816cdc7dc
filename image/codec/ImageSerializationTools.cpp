// Record layout (little-endian; versions are the archive's compact values):
//
// image:    version 1 | kind u8 (0 inline, 1 file mapping) | body
//           (version 0: a legacy inline body follows, without kind byte)
// info:     version 0 | the image info's own record (legacy: no version)
// inline:   version 0 | info | colour type u32 | compression u32 |
//           data length i64 | row data
// mapping:  version 0 | info | process id u32 | mapping length i64 |
//           colour type u32 (1 or 2) | mapping handle
// region:   version 2 (0: null, nothing follows) | rectangle 4 x i32 (all 0:
//           empty, nothing follows) | rectangle flag u8 (1: the rectangle,
//           nothing follows; absent in version 1) | data length i64 |
//           CCITT T.6 lines of rows top to bottom - 1
//
// Row data: black-white lines as strokes with the terminator, gray W bytes,
// RGB 3W bytes a line; compressed, black-white lines go through CCITT T.6,
// gray and RGB through the horizontal predictor and zip. A legacy
// uncompressed black-white line is its stroke count u32, then its strokes.
#include "image/codec/ImageSerializationTools.h"

#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/codec/ImageRows.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/MappedRasterImage.h"
#include "image/model/MemoryRasterImage.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/module/SourceCheck.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/FileMapping.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#define TOOLS_CHECK( condition ) IMAGE_SOURCE_CHECK( "ImageSerializationTools", condition )

namespace Image {

namespace {

constexpr int ImageVersion = 1;
constexpr int InlineVersion = 1;
constexpr int InfoVersion = 0;
constexpr int MappingVersion = 0;
constexpr int RegionVersion = 2;
constexpr uint8_t InlineKind = 0;
constexpr uint8_t MappingKind = 1;
// Rows of a shared mapping are aligned as the shared image kind reads them.
constexpr int SharedRowAlignment = 4;
// Deflate puts out at least one byte for every 1032 it codes.
constexpr int64_t DeflateMaxRatio = 1032;

int PixelBytes( TImageColorType colorType )
{
	return colorType == ICT_Color ? 3 : 1;
}

[[noreturn]] void RaiseInvalidData( CReadImageStream& stream )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName() );
}

// Info wrapper

void StoreInfo( Twk::CArchive& archive, IImage* image )
{
	archive.SerializeVersion( InfoVersion );
	CImageInfo copy( image->GetImageInfo().Ptr(), false );
	copy.Serialize( archive );
}

// A size outside what images may have is a bad archive.
Twk::CPtr<CImageInfo> LoadInfo( Twk::CArchive& archive, bool legacy )
{
	if( !legacy ) {
		archive.SerializeVersion( InfoVersion );
	}
	Twk::CPtr<CImageInfo> info( new CImageInfo( 0, 0, 0, 0 ) );
	info->Serialize( archive );
	if( info->GetWidth() < 1 || info->GetWidth() > MaxImageSide || info->GetHeight() < 1 || info->GetHeight() > MaxImageSide ) {
		archive.ThrowBadArchive();
	}
	return info;
}

// Codec set-up

Twk::CPtr<ICcittParams> CcittParams( int width, int height )
{
	Twk::CPtr<ICcittParams> params = CreateObject<ICcittParams>( u"Image.CcittParams" );
	params->SetMode( 2 );
	params->SetWidth( width );
	if( height > 0 ) {
		params->SetHeight( height );
	}
	params->SetOptions( 1, 0 );
	return params;
}

Twk::CPtr<IProcessingCallback> Callback( const Twk::CError& errorId, Twk::CArchive& archive )
{
	return Twk::CPtr<IProcessingCallback>( new CProcessingCallback( errorId, archive.Name() ) );
}

Twk::CPtr<CWriteImageStream> CcittWriteChain( Twk::CArchive& archive, int width )
{
	const Twk::CPtr<CWriteImageStream> target( new CArchiveWriteStream( archive ) );
	const Twk::CPtr<ISimpleCodecCreator> creator(
		new CCcittEncoderCreator( CcittParams( width, 0 ).Ptr(), Callback( ERR_IMAGE_CCITT_CODEC_ERROR, archive ).Ptr() ) );
	return Twk::CPtr<CWriteImageStream>( new CWriteStreamWithSimpleCodec( target.Ptr(), creator.Ptr() ) );
}

Twk::CPtr<CReadImageStream> CcittReadChain( Twk::CArchive& archive, int64_t dataLength, int width, int height )
{
	const Twk::CPtr<CReadImageStream> source( new CArchiveReadStream( archive, dataLength ) );
	const Twk::CPtr<ISimpleCodecCreator> creator(
		new CCcittDecoderCreator( CcittParams( width, height ).Ptr(), Callback( ERR_IMAGE_CCITT_CODEC_ERROR, archive ).Ptr() ) );
	return Twk::CPtr<CReadImageStream>( new CReadStreamWithSimpleCodec( source.Ptr(), creator.Ptr() ) );
}

Twk::CPtr<CWriteImageStream> ImageWriteChain( Twk::CArchive& archive, TImageColorType colorType, uint32_t compression, int width )
{
	Twk::CPtr<CWriteImageStream> stream( new CArchiveWriteStream( archive ) );
	if( compression == 0 ) {
		return stream;
	}
	if( colorType == ICT_BlackWhite ) {
		return CcittWriteChain( archive, width );
	}
	const Twk::CPtr<ISimpleCodecCreator> creator( new CZipEncoderCreator() );
	stream = new CWriteStreamWithSimpleCodec( stream.Ptr(), creator.Ptr() );
	return Twk::CPtr<CWriteImageStream>( new CDiffPredictorWriteStream( stream.Ptr(), width, PixelBytes( colorType ) ) );
}

Twk::CPtr<CReadImageStream> ImageReadChain( Twk::CArchive& archive, TImageColorType colorType, uint32_t compression, int64_t dataLength,
	int width, int height )
{
	if( compression == 0 ) {
		return Twk::CPtr<CReadImageStream>( new CArchiveReadStream( archive, dataLength ) );
	}
	if( colorType == ICT_BlackWhite ) {
		return CcittReadChain( archive, dataLength, width, height );
	}
	const Twk::CPtr<CReadImageStream> source( new CArchiveReadStream( archive, dataLength ) );
	const Twk::CPtr<ISimpleCodecCreator> creator( new CZipDecoderCreator( Callback( ERR_IMAGE_ZIP_CODEC_ERROR, archive ).Ptr() ) );
	const Twk::CPtr<CReadImageStream> decoded( new CReadStreamWithSimpleCodec( source.Ptr(), creator.Ptr() ) );
	return Twk::CPtr<CReadImageStream>( new CDiffPredictor( decoded.Ptr(), width, PixelBytes( colorType ) ) );
}

// Lines read a stroke at a time go down the codec chain in large pieces;
// the loader passes over the row data to their end afterwards.
Twk::CPtr<CReadImageStream> ReadAhead( const Twk::CPtr<CReadImageStream>& source )
{
	return Twk::CPtr<CReadImageStream>( new CReadAheadStream( source.Ptr() ) );
}

// Row data behind a data length: the position P of the length is patched
// once the data are written.
template<class TWrite>
void StoreWithDataLength( Twk::CArchive& archive, TWrite&& write )
{
	const int64_t lengthPosition = archive.GetPosition();
	archive << int64_t{ 0 };
	const int64_t start = archive.GetPosition();
	write();
	const int64_t end = archive.GetPosition();
	archive.Seek( lengthPosition );
	archive << int64_t{ end - start };
	archive.Seek( end );
}

// Data lengths beyond the archive are a bad archive.
int64_t LoadDataLength( Twk::CArchive& archive )
{
	int64_t dataLength = 0;
	archive >> dataLength;
	if( dataLength < 1 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( dataLength ), 1 );
	return dataLength;
}

// File mappings

// The mapped raster image behind an image and its wrappers, when its rows lie
// as the shared image kind reads them: from the mapping's start, aligned to 4.
template<class T>
bool HasSharedLayout( IImage* image, const Twk::CFileMapping& mapping )
{
	while( auto* wrapper = dynamic_cast<CImageWithModifiedInfo*>( image ) ) {
		image = wrapper->WrappedImage();
	}
	const auto* mapped = dynamic_cast<const CMappedRasterImage<T>*>( image );
	if( mapped == nullptr || mapped->GetFileMapping() != &mapping || mapped->FileOffset() != 0 ) {
		return false;
	}
	const int width = mapped->GetImageInfo()->GetWidth();
	return mapped->Stride() == AlignedRowStride( width, sizeof( T ), SharedRowAlignment )
		&& mapping.Size() >= int64_t{ mapped->Stride() } * mapped->Height();
}

bool CanShareMapping( IImage* image, const Twk::CFileMapping* mapping )
{
	if( mapping == nullptr ) {
		return false;
	}
	switch( image->GetColorType() ) {
		case ICT_Gray:
			return HasSharedLayout<CGrayColor>( image, *mapping );
		case ICT_Color:
			return HasSharedLayout<CRGBColor>( image, *mapping );
		default:
			return false;
	}
}

void StoreMappingRecord( Twk::CArchive& archive, IImage* image, const Twk::CFileMapping& mapping )
{
	const uint32_t processId = static_cast<uint32_t>( ::getpid() );
	archive.SerializeVersion( MappingVersion );
	StoreInfo( archive, image );
	archive << processId << int64_t{ mapping.Size() } << static_cast<uint32_t>( image->GetColorType() );
	archive.SerializeFileMappingObject( &mapping, processId, mapping.Size() );
}

Twk::CPtr<IImage> LoadMappingRecord( Twk::CArchive& archive )
{
	archive.SerializeVersion( MappingVersion );
	const Twk::CPtr<CImageInfo> info = LoadInfo( archive, false );
	uint32_t processId = 0;
	int64_t length = 0;
	uint32_t colorType = 0;
	archive >> processId >> length >> colorType;
	if( colorType != ICT_Gray && colorType != ICT_Color ) {
		archive.ThrowBadArchive();
	}
	const int stride = AlignedRowStride( info->GetWidth(), PixelBytes( static_cast<TImageColorType>( colorType ) ), SharedRowAlignment );
	if( length < int64_t{ stride } * info->GetHeight() ) {
		archive.ThrowBadArchive();
	}
	const std::unique_ptr<Twk::CFileMapping> mapping = archive.SerializeFileMappingObject( nullptr, processId, length );
	if( colorType == ICT_Gray ) {
		return Twk::CPtr<IImage>( new CMappedRasterImage<CGrayColor>( mapping->FileDescriptor(), length, info.Ptr() ) );
	}
	return Twk::CPtr<IImage>( new CMappedRasterImage<CRGBColor>( mapping->FileDescriptor(), length, info.Ptr() ) );
}

// Inline records

void StoreInlineRecord( Twk::CArchive& archive, IImage* image, uint32_t compression )
{
	const TImageColorType colorType = image->GetColorType();
	const int width = image->GetImageInfo()->GetWidth();
	archive.SerializeVersion( 0 );
	StoreInfo( archive, image );
	archive << static_cast<uint32_t>( colorType ) << compression;
	StoreWithDataLength( archive, [&] {
		const Twk::CPtr<CWriteImageStream> stream = ImageWriteChain( archive, colorType, compression, width );
		WriteImageToStream( image, stream.Ptr() );
	} );
}

// Legacy uncompressed black-white lines: per line a stroke count, then the
// strokes. The count is bounded by the longest line of the width.
void ReadCountedLines( IImage* image, CReadImageStream& stream, int width, int height )
{
	const auto writer = GetTypedImageWriter<CRleStroke>( image );
	const uint32_t capacity = static_cast<uint32_t>( MaxRleLineWords( width ) );
	for( int y = 0; y < height; y++ ) {
		uint32_t count = 0;
		if( stream.Read( &count, sizeof( count ) ) != sizeof( count ) || count < 1 || count > capacity ) {
			RaiseInvalidData( stream );
		}
		CRleStroke* line = writer->GetLineBuffer( y, static_cast<int>( count ) );
		const int bytes = static_cast<int>( count * sizeof( CRleStroke ) );
		if( stream.Read( line, bytes ) != bytes || !CheckRleLines( line, width, 1, count )
			|| NextRleLine( line ) != line + count ) {
			RaiseInvalidData( stream );
		}
		writer->CommitLine( y, line + count );
		writer->ReleaseLine( y );
	}
}

Twk::CPtr<IImage> LoadInlineRecord( Twk::CArchive& archive, bool legacy )
{
	if( !legacy ) {
		archive.SerializeVersion( InlineVersion );
	}
	const Twk::CPtr<CImageInfo> info = LoadInfo( archive, legacy );
	uint32_t storedColorType = 0;
	uint32_t compression = 0;
	archive >> storedColorType >> compression;
	if( storedColorType > ICT_Color || compression > 1 ) {
		archive.ThrowBadArchive();
	}
	const int64_t dataLength = LoadDataLength( archive );
	const auto colorType = static_cast<TImageColorType>( storedColorType );
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	// Raster data are the rows exactly or, deflated, no less than deflate
	// can make of them: a forged size over a small payload makes no image.
	if( colorType != ICT_BlackWhite ) {
		const int64_t rowBytes = int64_t{ width } * height * PixelBytes( colorType );
		if( compression == 0 ? dataLength != rowBytes : dataLength < ( rowBytes + DeflateMaxRatio - 1 ) / DeflateMaxRatio ) {
			archive.ThrowBadArchive();
		}
	}
	const int64_t end = archive.GetPosition() + dataLength;
	Twk::CPtr<IImage> image = GetImageServices()->CreateMemoryImage( info.Ptr(), colorType, 4 );
	TOOLS_CHECK( image != nullptr );
	{
		Twk::CPtr<CReadImageStream> stream = ImageReadChain( archive, colorType, compression, dataLength, width, height );
		if( colorType == ICT_BlackWhite ) {
			stream = ReadAhead( stream );
		}
		if( legacy && colorType == ICT_BlackWhite && compression == 0 ) {
			ReadCountedLines( image.Ptr(), *stream, width, height );
		} else {
			ReadImageFromStream( image.Ptr(), stream.Ptr() );
		}
	}
	// Past what the codec left unread, to the field that follows.
	archive.Seek( end );
	return image;
}

// Regions

struct CStoredRect {
	int32_t Left = 0;
	int32_t Top = 0;
	int32_t Right = 0;
	int32_t Bottom = 0;
};

void StoreRegionLines( Twk::CArchive& archive, const IRegion* region, const Twk::CRect& rect )
{
	const int64_t lineWidth = rect.left < 0 ? int64_t{ rect.right } - rect.left : rect.right;
	// Lines that the loader could not take back are refused here.
	TOOLS_CHECK( lineWidth <= MaxRleWidth && int64_t{ rect.bottom } - rect.top <= MaxRleWidth );
	Twk::CPtr<IRegion> shifted;
	if( rect.left < 0 ) {
		shifted = CreateObject<IRegion>( u"Image.Region" );
		shifted->Assign( region );
		shifted->Offset( -rect.left, 0 );
		region = shifted.Ptr();
	}
	StoreWithDataLength( archive, [&] {
		const Twk::CPtr<CWriteImageStream> stream = CcittWriteChain( archive, static_cast<int>( lineWidth ) );
		stream->Begin();
		for( int y = rect.top; y < rect.bottom; y++ ) {
			const CRleStroke* line = region->GetRLELine( y );
			stream->Write( line, ( RleStrokeCount( line ) + 1 ) * static_cast<int>( sizeof( CRleStroke ) ) );
		}
		stream->End();
	} );
}

// The lines of a region record: a line may not start left of the region, the
// lines are valid and no more strokes are stored than the rectangle allows.
std::vector<CRleStroke> LoadRegionLines( Twk::CArchive& archive, const CStoredRect& rect, int64_t dataLength, int lineWidth, int lineCount )
{
	const int64_t maxStrokes = std::max<int64_t>( 8, ( int64_t{ rect.Right } - rect.Left + 3 ) / 2 * lineCount );
	const int lineCapacity = MaxRleLineWords( lineWidth );
	const int minStart = std::max( rect.Left, 0 );
	const Twk::CPtr<CReadImageStream> stream = ReadAhead( CcittReadChain( archive, dataLength, lineWidth, lineCount ) );
	std::vector<CRleStroke> lines;
	lines.reserve( static_cast<size_t>( std::min<int64_t>( maxStrokes, 4096 ) ) );
	for( int y = 0; y < lineCount; y++ ) {
		for( int count = 0;; count++ ) {
			if( static_cast<int64_t>( lines.size() ) == maxStrokes || count == lineCapacity ) {
				archive.ThrowBadArchive();
			}
			CRleStroke stroke;
			if( stream->Read( &stroke, sizeof( stroke ) ) != sizeof( stroke ) ) {
				RaiseInvalidData( *stream );
			}
			if( count == 0 && !IsTerminator( stroke ) && stroke.Start < minStart ) {
				archive.ThrowBadArchive();
			}
			lines.push_back( stroke );
			if( IsTerminator( stroke ) ) {
				break;
			}
		}
	}
	if( !CheckRleLines( lines.data(), lineWidth, lineCount, lines.size() ) ) {
		archive.ThrowBadArchive();
	}
	return lines;
}

} // namespace

void CImageSerializationTools::StoreImage( IImage* image, Twk::CArchive& archive, uint32_t compression, bool shareMapping )
{
	TOOLS_CHECK( image != nullptr && archive.IsStoring() && compression <= 1 );
	const TImageColorType colorType = image->GetColorType();
	TOOLS_CHECK( colorType == ICT_BlackWhite || colorType == ICT_Gray || colorType == ICT_Color );
	archive.SerializeVersion( ImageVersion );
	// Asked only when it may be shared: an image whose rows are on the heap
	// writes them to its file to hand the mapping out.
	const Twk::CFileMapping* mapping = shareMapping && compression == 0 ? image->GetFileMapping() : nullptr;
	if( mapping != nullptr && CanShareMapping( image, mapping ) ) {
		archive << MappingKind;
		StoreMappingRecord( archive, image, *mapping );
		return;
	}
	archive << InlineKind;
	StoreInlineRecord( archive, image, compression );
}

Twk::CPtr<IImage> CImageSerializationTools::LoadImage( Twk::CArchive& archive )
{
	TOOLS_CHECK( archive.IsLoading() );
	if( archive.SerializeVersion( ImageVersion ) == 0 ) {
		return LoadInlineRecord( archive, true );
	}
	uint8_t kind = 0;
	archive >> kind;
	if( kind == MappingKind ) {
		return LoadMappingRecord( archive );
	}
	if( kind != InlineKind ) {
		archive.ThrowBadArchive();
	}
	return LoadInlineRecord( archive, false );
}

void CImageSerializationTools::StoreRegion( IRegion* region, Twk::CArchive& archive )
{
	TOOLS_CHECK( archive.IsStoring() );
	if( region == nullptr ) {
		archive.SerializeVersion( 0 );
		return;
	}
	archive.SerializeVersion( RegionVersion );
	if( region->IsEmpty() ) {
		archive << int32_t{ 0 } << int32_t{ 0 } << int32_t{ 0 } << int32_t{ 0 };
		return;
	}
	const Twk::CRect rect = region->GetBoundingRect();
	TOOLS_CHECK( rect.left < rect.right && rect.top < rect.bottom );
	archive << int32_t{ rect.left } << int32_t{ rect.top } << int32_t{ rect.right } << int32_t{ rect.bottom };
	const bool isRectangle = region->IsRectangle();
	archive << static_cast<uint8_t>( isRectangle ? 1 : 0 );
	if( !isRectangle ) {
		StoreRegionLines( archive, region, rect );
	}
}

Twk::CPtr<IRegion> CImageSerializationTools::LoadRegion( Twk::CArchive& archive )
{
	TOOLS_CHECK( archive.IsLoading() );
	const int version = archive.SerializeVersion( RegionVersion );
	if( version == 0 ) {
		return nullptr;
	}
	CStoredRect rect;
	archive >> rect.Left >> rect.Top >> rect.Right >> rect.Bottom;
	Twk::CPtr<CRegionImpl> region( new CRegionImpl() );
	if( rect.Right <= rect.Left || rect.Bottom <= rect.Top ) {
		return region;
	}
	// Sizes are taken in 64 bits: a rectangle wider or taller than 32 bits
	// hold is damaged.
	if( int64_t{ rect.Right } - rect.Left > INT32_MAX || int64_t{ rect.Bottom } - rect.Top > INT32_MAX ) {
		archive.ThrowBadArchive();
	}
	const Twk::CRect bounds( rect.Left, rect.Top, rect.Right, rect.Bottom );
	if( version >= 2 ) {
		uint8_t isRectangle = 0;
		archive >> isRectangle;
		if( isRectangle > 1 ) {
			archive.ThrowBadArchive();
		}
		if( isRectangle == 1 ) {
			region->AssignRect( bounds );
			return region;
		}
	}
	const int64_t dataLength = LoadDataLength( archive );
	const int64_t lineWidth = rect.Left < 0 ? int64_t{ rect.Right } - rect.Left : rect.Right;
	const int64_t lineCount = int64_t{ rect.Bottom } - rect.Top;
	if( lineWidth > MaxRleWidth || lineCount > MaxRleWidth ) {
		archive.ThrowBadArchive();
	}
	const int64_t end = archive.GetPosition() + dataLength;
	const std::vector<CRleStroke> lines =
		LoadRegionLines( archive, rect, dataLength, static_cast<int>( lineWidth ), static_cast<int>( lineCount ) );
	region->AssignRLELines( lines.data(), static_cast<int>( lineCount ), Twk::CPoint( 0, rect.Top ) );
	if( rect.Left < 0 ) {
		region->Offset( rect.Left, 0 );
	}
	if( region->GetBoundingRect() != bounds ) {
		archive.ThrowBadArchive();
	}
	archive.Seek( end );
	return region;
}

namespace {

Twk::CSingletonHolder<CImageSerializationTools> toolsHolder;

} // namespace

TWK_REGISTER_SINGLETON( CImageSerializationTools, u"Image.ImageSerializationTools", toolsHolder );

Twk::CPtr<IImageSerializationTools> GetImageSerializationTools()
{
	return CreateObject<IImageSerializationTools>( u"Image.ImageSerializationTools" );
}

} // namespace Image
