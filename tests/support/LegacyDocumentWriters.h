// Writers of the older document forms the library reads but never writes:
// the old single-file document (a top-down BMP of the page, the signature
// "ZP4MM" and a trailer at the BMP's size field, then a header property set,
// the preview pixels and the black-white rows) and the older inline record of
// a whole document (the header property set, then the black-white rows with
// word counts and the raw page and preview rows). The layouts are those of
// image/document/LegacyDocuments.h; the offsets written are handed back, so
// that tests can forge them.
#pragma once

#include "image/metadata/LegacyRecords.h"
#include "image/metadata/PropertySet.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace LegacyWriters {

// What a legacy document holds. The infos default to the images' own.
struct CLegacyContent {
	Twk::CPtr<ImageLegacy::CDocumentParams> Params;
	Twk::CPtr<Image::IImage> BlackWhitePage;
	// Gray or RGB, when Params has bit 0.
	Twk::CPtr<Image::IImage> ColorPage;
	// Gray or RGB, when Params has bit 1.
	Twk::CPtr<Image::IImage> Preview;
	Twk::CPtr<Image::IImageInfo> BlackWhiteInfo;
	Twk::CPtr<Image::IImageInfo> ColorInfo;
	Twk::CPtr<Image::IImageInfo> PreviewInfo;
	// The document's own properties, written beside the header values.
	Twk::CPtr<CPropertySetImpl> Properties;
};

// Where the parts of a written single-file document lie.
struct CSingleFileLayout {
	int64_t Trailer = 0;
	int64_t Header = 0;
	int64_t Preview = 0;
	int64_t Rows = 0;
	int64_t PagePixels = 54;
};

inline Twk::CPtr<Image::IImageInfo> InfoOf( const Twk::CPtr<Image::IImageInfo>& given, Image::IImage* image )
{
	return given != nullptr ? given : image != nullptr ? image->GetImageInfo() : nullptr;
}

inline void Put16( std::vector<uint8_t>& bytes, uint16_t value )
{
	bytes.push_back( static_cast<uint8_t>( value ) );
	bytes.push_back( static_cast<uint8_t>( value >> 8 ) );
}

inline void Put32( std::vector<uint8_t>& bytes, uint32_t value )
{
	for( int shift = 0; shift < 32; shift += 8 ) {
		bytes.push_back( static_cast<uint8_t>( value >> shift ) );
	}
}

inline void Set32( std::vector<uint8_t>& bytes, size_t at, uint32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes[at + static_cast<size_t>( i )] = static_cast<uint8_t>( value >> ( 8 * i ) );
	}
}

// Raw rows of a gray or RGB image (its memory bytes), each padded to padTo.
inline void PutRasterRows( std::vector<uint8_t>& bytes, Image::IImage* image, int padTo )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const bool rgb = image->GetColorType() == Image::ICT_Color;
	const size_t rowBytes = static_cast<size_t>( info->GetWidth() ) * ( rgb ? 3 : 1 );
	const size_t padded = ( rowBytes + padTo - 1 ) / padTo * padTo;
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < info->GetHeight(); y++ ) {
		const void* row = rgb ? static_cast<const void*>( Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y ) )
							  : static_cast<const void*>( Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y ) );
		const auto* first = static_cast<const uint8_t*>( row );
		bytes.insert( bytes.end(), first, first + rowBytes );
		bytes.insert( bytes.end(), padded - rowBytes, 0 );
		reader->ReleaseLine( y );
	}
}

// The strokes of each line and its terminator; with counts, each line is led
// by its number of words (terminator included).
inline void PutRleRows( std::vector<uint8_t>& bytes, Image::IImage* image, bool counts )
{
	const int height = image->GetImageInfo()->GetHeight();
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	auto* rle = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const Image::CRleStroke* line = rle->GetLine( y );
		uint32_t words = 1;
		while( !Image::IsTerminator( line[words - 1] ) ) {
			words++;
		}
		if( counts ) {
			Put32( bytes, words );
		}
		for( uint32_t i = 0; i < words; i++ ) {
			Put32( bytes, Image::StrokeWord( line[i] ) );
		}
		reader->ReleaseLine( y );
	}
}

inline Twk::CPtr<CPropertySetImpl> HeaderSet( const CLegacyContent& content )
{
	const Twk::CPtr<CPropertySetImpl> set( new CPropertySetImpl );
	if( content.Properties != nullptr ) {
		set->CopyFrom( content.Properties.Ptr() );
	}
	const auto put = [&]( const char16_t* name, Twk::IObject* value ) {
		if( value != nullptr ) {
			set->SetValue( name, value );
		}
	};
	put( u"DocumentParams", content.Params.Ptr() );
	put( u"RleImageInfo", InfoOf( content.BlackWhiteInfo, content.BlackWhitePage.Ptr() ).Ptr() );
	put( u"ColorImageInfo", InfoOf( content.ColorInfo, content.ColorPage.Ptr() ).Ptr() );
	put( u"PreviewImageInfo", InfoOf( content.PreviewInfo, content.Preview.Ptr() ).Ptr() );
	return set;
}

inline std::vector<uint8_t> RecordBytes( Twk::IObject& object )
{
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		object.Serialize( archive );
	}
	return file.DetachBytes();
}

// The single-file document. Its BMP headers describe the colour page (or,
// without one, an empty 8-bit page of the black-white page's width).
inline std::vector<uint8_t> WriteSingleFileDocument( const CLegacyContent& content, CSingleFileLayout* layout = nullptr )
{
	CSingleFileLayout where;
	std::vector<uint8_t> bytes;
	Image::IImage* page = content.ColorPage.Ptr();
	const Twk::CPtr<Image::IImageInfo> pageInfo = InfoOf( content.ColorInfo, page != nullptr ? page : content.BlackWhitePage.Ptr() );
	const bool rgb = page != nullptr && page->GetColorType() == Image::ICT_Color;
	bytes.push_back( 'B' );
	bytes.push_back( 'M' );
	Put32( bytes, 0 );
	Put32( bytes, 0 );
	Put32( bytes, 54 );
	Put32( bytes, 40 );
	Put32( bytes, static_cast<uint32_t>( pageInfo->GetWidth() ) );
	Put32( bytes, static_cast<uint32_t>( -pageInfo->GetHeight() ) );
	Put16( bytes, 1 );
	Put16( bytes, rgb ? 24 : 8 );
	for( int i = 0; i < 6; i++ ) {
		Put32( bytes, 0 );
	}
	if( page != nullptr ) {
		PutRasterRows( bytes, page, 4 );
	}
	where.Trailer = static_cast<int64_t>( bytes.size() );
	Set32( bytes, 2, static_cast<uint32_t>( where.Trailer ) );
	const char signature[] = "ZP4MM";
	bytes.insert( bytes.end(), signature, signature + 5 );
	const size_t trailerFields = bytes.size();
	bytes.resize( bytes.size() + 28 );
	where.Header = static_cast<int64_t>( bytes.size() );
	const std::vector<uint8_t> header = RecordBytes( *HeaderSet( content ) );
	bytes.insert( bytes.end(), header.begin(), header.end() );
	where.Preview = static_cast<int64_t>( bytes.size() );
	if( content.Preview != nullptr ) {
		PutRasterRows( bytes, content.Preview.Ptr(), 4 );
	}
	where.Rows = static_cast<int64_t>( bytes.size() );
	PutRleRows( bytes, content.BlackWhitePage.Ptr(), false );
	const uint32_t trailer[7] = { 1, 54, static_cast<uint32_t>( where.Header ), static_cast<uint32_t>( where.Preview ),
		static_cast<uint32_t>( where.Rows ), 0, 0 };
	for( int i = 0; i < 7; i++ ) {
		Set32( bytes, trailerFields + 4 * static_cast<size_t>( i ), trailer[i] );
	}
	if( layout != nullptr ) {
		*layout = where;
	}
	return bytes;
}

// The older inline record (what follows the document-level version).
inline std::vector<uint8_t> WriteInlineRecord( const CLegacyContent& content )
{
	std::vector<uint8_t> bytes = RecordBytes( *HeaderSet( content ) );
	PutRleRows( bytes, content.BlackWhitePage.Ptr(), true );
	if( content.ColorPage != nullptr ) {
		PutRasterRows( bytes, content.ColorPage.Ptr(), 1 );
	}
	if( content.Preview != nullptr ) {
		PutRasterRows( bytes, content.Preview.Ptr(), 1 );
	}
	return bytes;
}

} // namespace LegacyWriters
