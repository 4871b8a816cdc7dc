// The document tags of the TIFF module: their libtiff field descriptions, the
// checked reading of page 0's tags, the encoders and the document writer.
#include "siblings/formats/TiffDocumentFile.h"

#include "image/metadata/PropertySet.h"
#include "image/model/ImageInfo.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <tiffio.h>

#include <cstring>
#include <mutex>

namespace ImageFormats {

namespace {

// Writable arrays because TIFFFieldInfo takes a plain char pointer, and static because libtiff
// keeps that pointer rather than the text.
char pagesName[] = "DocumentPages";
char skewName[] = "DocumentSkew";
char infoName[] = "DocumentInfo";
char propertiesName[] = "DocumentProperties";
char privateName[] = "PrivateTag";

// Each tag is an untyped byte string of any length. TIFF_VARIABLE2 with the count flag set means
// that TIFFSetField takes a 32-bit count and then the data pointer, as SetPrivateTags passes them.
const TIFFFieldInfo documentFields[] = {
	{ Image::TiffDocumentPagesTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, pagesName },
	{ Image::TiffSkewTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, skewName },
	{ Image::TiffDocumentInfoTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, infoName },
	{ Image::TiffPropertiesTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, propertiesName },
};

TIFFExtendProc previousExtender = nullptr;

// libtiff calls this for each file it opens. The extender installed earlier is called too,
// otherwise the tags it defines would become unknown.
void ExtendTags( TIFF* tif )
{
	TIFFMergeFieldInfo( tif, documentFields, static_cast<uint32_t>( std::size( documentFields ) ) );
	if( previousExtender != nullptr ) {
		previousExtender( tif );
	}
}

// Little-endian fields of a tag's bytes; a read past the end fails the whole
// record.
class CFieldReader {
public:
	// Keeps a pointer into the vector, which must stay alive and unchanged while fields are read.
	explicit CFieldReader( const std::vector<uint8_t>& bytes ) : data( bytes.data() ), size( bytes.size() ) {}

	bool Failed() const { return failed; }
	size_t Position() const { return position; }
	// Bytes left over after the last field make a tag malformed just as missing ones do.
	bool AtEnd() const { return !failed && position == size; }

	uint32_t U32()
	{
		// Zeroed, so a failed read yields 0. Bytes 2A 01 00 00 give 42 + 256 = 298.
		uint8_t b[4] = {};
		Take( b, 4 );
		return uint32_t{ b[0] } | uint32_t{ b[1] } << 8 | uint32_t{ b[2] } << 16 | uint32_t{ b[3] } << 24;
	}
	int32_t I32() { return static_cast<int32_t>( U32() ); }
	uint8_t U8()
	{
		uint8_t b = 0;
		Take( &b, 1 );
		return b;
	}
	Twk::rational Rational()
	{
		const int32_t numerator = I32();
		const int32_t denominator = I32();
		Twk::rational value;
		// After a failed read both numbers may be 0, so they are judged only while the reader is
		// good. A denominator of 0 or less fails the record.
		if( !failed && ( denominator <= 0 || !Twk::rational::FromStored( numerator, denominator, value ) ) ) {
			failed = true;
		}
		return value;
	}
	Twk::CUnicodeString String()
	{
		const uint32_t length = U32();
		// Position never exceeds size, so the subtraction cannot wrap, while position + length
		// might. The length counts UTF-8 bytes and no terminator is stored.
		if( failed || length > size - position ) {
			failed = true;
			return {};
		}
		const auto* first = reinterpret_cast<const char*>( data + position );
		position += length;
		return Twk::CUnicodeString::FromUtf8( std::string_view( first, length ) );
	}

private:
	const uint8_t* data;
	size_t size;
	size_t position = 0;
	bool failed = false;

	void Take( uint8_t* target, size_t count )
	{
		// Failure sticks: the position stays and every later read fails too, so callers can read
		// all the fields and test once at the end.
		if( failed || count > size - position ) {
			failed = true;
			return;
		}
		std::memcpy( target, data + position, count );
		position += count;
	}
};

// Builds a tag's bytes in the form CFieldReader reads; a change to a field's layout has to be made
// in both classes.
class CFieldWriter {
public:
	std::vector<uint8_t> Bytes;

	void U32( uint32_t value )
	{
		for( int shift = 0; shift < 32; shift += 8 ) {
			Bytes.push_back( static_cast<uint8_t>( value >> shift ) );
		}
	}
	void I32( int32_t value ) { U32( static_cast<uint32_t>( value ) ); }
	void U8( uint8_t value ) { Bytes.push_back( value ); }
	void Rational( const Twk::rational& value )
	{
		I32( value.Numerator() );
		I32( value.Denominator() );
	}
	void String( const Twk::CUnicodeString& text )
	{
		const std::string utf8 = text.ToUtf8();
		// The length is that of the UTF-8 bytes, not of the characters: a single accented letter
		// may count 2.
		U32( static_cast<uint32_t>( utf8.size() ) );
		Bytes.insert( Bytes.end(), utf8.begin(), utf8.end() );
	}
	// Writes the length of the record begun at start into its first field.
	void CloseRecord( size_t start )
	{
		// The length includes its own four bytes. A scanner record with a two-letter name takes 4
		// + (4 + 2) + 4 = 14.
		const auto length = static_cast<uint32_t>( Bytes.size() - start );
		for( int i = 0; i < 4; i++ ) {
			Bytes[start + static_cast<size_t>( i )] = static_cast<uint8_t>( length >> ( 8 * i ) );
		}
	}
};

// A record led by its length: the length must be what its fields take.
template<class TFields>
bool ReadRecord( CFieldReader& reader, uint32_t& length, TFields&& fields )
{
	// Taken before the length is read, because the stored length covers that field as well, as
	// CloseRecord computes it.
	const size_t start = reader.Position();
	length = reader.U32();
	fields();
	return !reader.Failed() && reader.Position() - start == length;
}

// Reads the fields in the order EncodeDocumentInfo writes them. On failure info may be partly
// filled, so the caller must not use it then.
bool ReadDocumentInfo( const std::vector<uint8_t>& bytes, Image::CTiffDocumentInfo& info )
{
	CFieldReader reader( bytes );
	info.Flags = reader.U32();
	info.Classification = reader.U32();
	info.SourceFormat = reader.I32();
	Image::CTiffScannerData& scanner = info.Scanner;
	const bool scannerRead = ReadRecord( reader, scanner.Length, [&] {
		scanner.ScannerName = reader.String();
		scanner.Threshold = reader.I32();
	} );
	Image::CTiffExifData& exif = info.Exif;
	const bool exifRead = scannerRead && ReadRecord( reader, exif.Length, [&] {
		exif.Brightness = reader.I32();
		exif.SubjectDistance = reader.Rational();
		exif.LightSource = reader.I32();
		exif.FlashFired = reader.U8();
		exif.FocalLength = reader.I32();
		exif.FocalPlaneXResolution = reader.Rational();
		exif.FocalPlaneYResolution = reader.Rational();
		exif.Make = reader.String();
		exif.Model = reader.String();
	} );
	return exifRead && reader.AtEnd();
}

// -1 stands for no such page. Page 0 is refused because it is the black-white page; with three
// pages the valid values are -1, 1 and 2.
bool IsPageIndex( int index, int pageCount )
{
	return index == -1 || ( index >= 1 && index < pageCount );
}

} // namespace

// Installing the extender twice would return ExtendTags itself as the previous one, and it would
// then call itself without end.
void RegisterTiffDocumentTags()
{
	static std::once_flag registered;
	std::call_once( registered, [] { previousExtender = TIFFSetTagExtender( ExtendTags ); } );
}

void SetPrivateTags( tiff* tif, const std::vector<CTiffPrivateTag>& tags )
{
	for( const CTiffPrivateTag& tag : tags ) {
		const TIFFField* field = TIFFFindField( tif, tag.Tag, TIFF_ANY );
		// TIFFSetField rejects a tag it has no description for, so an unknown one is described
		// first. The document tags normally have theirs from ExtendTags.
		if( field == nullptr ) {
			TIFFFieldInfo info = { tag.Tag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, privateName };
			TIFFMergeFieldInfo( tif, &info, 1 );
		}
		// The count travels as a variadic argument that libtiff reads as 32 bits, so the cast from
		// size_t is needed.
		TIFFSetField( tif, tag.Tag, static_cast<uint32_t>( tag.Bytes.size() ), tag.Bytes.data() );
	}
}

// Each early return leaves isDocument false, and GetDocumentPages and ReadStoredProperties then
// give nothing. Other members may already hold values from the rejected tags.
CTiffDocumentTags::CTiffDocumentTags( CTiffReader& reader )
{
	std::vector<uint8_t> bytes;
	if( reader.PageCount() < 1 || !reader.ReadPrivateTag( 0, Image::TiffDocumentPagesTag, bytes ) ) {
		return;
	}
	CFieldReader pages( bytes );
	colorPage = pages.I32();
	previewPage = pages.I32();
	const uint8_t flag = pages.U8();
	hasStoredInfo = flag == 1;
	const int pageCount = reader.PageCount();
	// The two indexes may be equal only when both are -1, that is, when the file has neither page.
	if( !pages.AtEnd() || flag > 1 || !IsPageIndex( colorPage, pageCount ) || !IsPageIndex( previewPage, pageCount )
		|| ( colorPage != -1 && colorPage == previewPage ) )
	{
		return;
	}
	if( hasStoredInfo ) {
		if( !reader.ReadPrivateTag( 0, Image::TiffSkewTag, bytes ) ) {
			return;
		}
		// The buffer now holds another tag; the pages reader still points into it and must not be
		// used from here on.
		CFieldReader skewFields( bytes );
		skew.TangentNumerator = skewFields.I32();
		skew.TangentDenominator = skewFields.I32();
		skew.Flags = skewFields.U8();
		if( !skewFields.AtEnd() ) {
			return;
		}
		hasInfo = reader.ReadPrivateTag( 0, Image::TiffDocumentInfoTag, bytes );
		// The information tag may be absent, but one that is present and malformed rejects the
		// whole document.
		if( hasInfo && !ReadDocumentInfo( bytes, info ) ) {
			return;
		}
		// An absent tag is no error: ReadStoredProperties takes empty bytes to mean that there are
		// no properties.
		reader.ReadPrivateTag( 0, Image::TiffPropertiesTag, properties );
	}
	isDocument = true;
}

// The arguments stay untouched when the result is false.
bool CTiffDocumentTags::GetDocumentPages( int& color, int& preview, bool& storedInfo ) const
{
	if( !isDocument ) {
		return false;
	}
	color = colorPage;
	preview = previewPage;
	storedInfo = hasStoredInfo;
	return true;
}

void CTiffDocumentTags::ReadStoredProperties( IPropertySet* target, const Twk::CUnicodeString& fileName ) const
{
	TWK_ASSERT( target != nullptr );
	if( !isDocument || !hasStoredInfo || properties.empty() ) {
		return;
	}
	Twk::CMemoryFile file( properties.data(), properties.size() );
	file.SetFileName( fileName );
	const Twk::CPtr<CPropertySetImpl> loaded( new CPropertySetImpl );
	{
		Twk::CArchive archive( file, Twk::CArchive::load );
		loaded->Serialize( archive );
	}
	// An empty target takes over the whole stored set. Otherwise the sets are merged by name: a
	// stored value replaces one of the same name, and the target's other values remain.
	if( !target->HasValues() ) {
		target->CopyFrom( loaded.Ptr() );
		return;
	}
	Twk::CArray<Twk::CUnicodeString> names;
	loaded->GetPropertyNames( names );
	for( const Twk::CUnicodeString& name : names ) {
		if( Twk::IObject* value = loaded->GetValue( name ) ) {
			target->SetValue( name, value );
		}
	}
}

// A null page passes through as null. Size and resolutions must match exactly, with no tolerance.
Twk::CPtr<Image::IImage> MatchingColorPage( Twk::CPtr<Image::IImage> page, Image::IImage* blackWhitePage )
{
	TWK_ASSERT( blackWhitePage != nullptr );
	if( page == nullptr ) {
		return page;
	}
	const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
	const Twk::CPtr<Image::IImageInfo> bw = blackWhitePage->GetImageInfo();
	if( info->GetWidth() != bw->GetWidth() || info->GetHeight() != bw->GetHeight()
		|| info->GetHorizontalResolution() != bw->GetHorizontalResolution() || info->GetVerticalResolution() != bw->GetVerticalResolution() )
	{
		return nullptr;
	}
	return page;
}

// Nine bytes, in the order the CTiffDocumentTags constructor reads them: pages 1 and -1 with
// information give 01 00 00 00, FF FF FF FF, 01.
std::vector<uint8_t> EncodeDocumentPages( int colorPage, int previewPage, bool hasStoredInfo )
{
	CFieldWriter writer;
	writer.I32( colorPage );
	writer.I32( previewPage );
	writer.U8( hasStoredInfo ? 1 : 0 );
	return writer.Bytes;
}

std::vector<uint8_t> EncodeSkewInfo( const Image::CTiffSkewInfo& skew )
{
	CFieldWriter writer;
	writer.I32( skew.TangentNumerator );
	writer.I32( skew.TangentDenominator );
	writer.U8( skew.Flags );
	return writer.Bytes;
}

std::vector<uint8_t> EncodeDocumentInfo( const Image::CTiffDocumentInfo& info )
{
	CFieldWriter writer;
	writer.U32( info.Flags );
	writer.U32( info.Classification );
	writer.I32( info.SourceFormat );
	size_t start = writer.Bytes.size();
	// Holds the place of the record's length until CloseRecord fills it in, once the
	// variable-length strings are written. The second record does the same.
	writer.U32( 0 );
	writer.String( info.Scanner.ScannerName );
	writer.I32( info.Scanner.Threshold );
	writer.CloseRecord( start );
	start = writer.Bytes.size();
	const Image::CTiffExifData& exif = info.Exif;
	writer.U32( 0 );
	writer.I32( exif.Brightness );
	writer.Rational( exif.SubjectDistance );
	writer.I32( exif.LightSource );
	writer.U8( exif.FlashFired );
	writer.I32( exif.FocalLength );
	writer.Rational( exif.FocalPlaneXResolution );
	writer.Rational( exif.FocalPlaneYResolution );
	writer.String( exif.Make );
	writer.String( exif.Model );
	writer.CloseRecord( start );
	return writer.Bytes;
}

std::vector<uint8_t> EncodeStoredProperties( const IPropertySet& properties )
{
	// The copy gives any IPropertySet the class that ReadStoredProperties loads, so both sides use
	// the same Serialize.
	const Twk::CPtr<CPropertySetImpl> copy( new CPropertySetImpl );
	copy->CopyFrom( &properties );
	Twk::CMemoryFile file;
	{
		// The inner scope ends the archive before the bytes are detached from the file.
		Twk::CArchive archive( file, Twk::CArchive::store );
		copy->Serialize( archive );
	}
	return file.DetachBytes();
}

void WriteTiffPages( Twk::CBaseFile& file, const std::vector<Image::IImage*>& pages, const std::vector<CTiffPrivateTag>& firstPageTags,
	Image::TImageCompression compression )
{
	CTiffWriter writer( file );
	Image::CImageWriteParams params;
	for( size_t i = 0; i < pages.size(); i++ ) {
		TWK_ASSERT( pages[i] != nullptr );
		// The compression given does not apply to black-white pages, wherever they stand in the
		// list.
		params.SetCompression( pages[i]->GetColorType() == Image::ICT_BlackWhite ? Image::IC_CcittG4 : compression );
		CPageSource source( pages[i] );
		writer.WritePage( source, params, i == 0 ? firstPageTags : std::vector<CTiffPrivateTag>{} );
	}
}

// Page numbers are taken from the list's size before each page is added, so they follow what is
// present: colour 1 and preview 2, or preview 1 when there is no colour page.
void WriteTiffDocument( Twk::CBaseFile& file, const CTiffDocumentContent& content )
{
	TWK_ASSERT( content.BlackWhitePage != nullptr && content.BlackWhitePage->GetColorType() == Image::ICT_BlackWhite );
	std::vector<Image::IImage*> pages = { content.BlackWhitePage };
	int colorPage = -1;
	int previewPage = -1;
	if( content.ColorPage != nullptr ) {
		colorPage = static_cast<int>( pages.size() );
		pages.push_back( content.ColorPage );
	}
	if( content.Preview != nullptr ) {
		previewPage = static_cast<int>( pages.size() );
		pages.push_back( content.Preview );
	}
	std::vector<CTiffPrivateTag> tags = { { Image::TiffDocumentPagesTag, EncodeDocumentPages( colorPage, previewPage, content.HasStoredInfo ) } };
	// Without stored information the document information and properties are ignored, even if
	// given. With it the skew tag is written in every case, because the reader rejects a document
	// that lacks it.
	if( content.HasStoredInfo ) {
		tags.push_back( { Image::TiffSkewTag, EncodeSkewInfo( content.Skew ) } );
		if( content.DocumentInfo != nullptr ) {
			tags.push_back( { Image::TiffDocumentInfoTag, EncodeDocumentInfo( *content.DocumentInfo ) } );
		}
		if( content.Properties != nullptr ) {
			tags.push_back( { Image::TiffPropertiesTag, EncodeStoredProperties( *content.Properties ) } );
		}
	}
	WriteTiffPages( file, pages, tags, content.Compression );
}

} // namespace ImageFormats
