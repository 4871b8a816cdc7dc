// Fixtures of the document tests: a document opened as the opening operations
// do it (from its parameters alone), a registered auxiliary object and
// coordinate converter with records short enough to write by hand, and
// folders outside the framework's temporary root.
#pragma once

#include "image/document/ImageDocumentImpl.h"
#include "image/model/AuxiliaryData.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/FileSystem.h"

#include <string>
#include <vector>

namespace DocumentFixtures {

// "Test.AuxiliaryData": a page-sized layer with a payload. Record: version 0,
// width, height, payload (int32 each).
class CTestAuxiliaryData : public Image::IAuxiliaryData {
public:
	CTestAuxiliaryData() = default;
	CTestAuxiliaryData( Twk::CSize size, int32_t payload, bool persistent = true ) : Size( size ), Payload( payload ), Persistent( persistent ) {}

	bool QueryFlag() const override { return Persistent; }
	bool HasSize( const Twk::CSize& size ) const override { return size == Size; }
	Twk::CPtr<Image::IAuxiliaryData> CreateStretched( const Twk::CSize&, int ) const override;
	Twk::CPtr<Image::IAuxiliaryData> CreateRotated( const Twk::rational& ) const override;
	Twk::CPtr<Image::IAuxiliaryData> CreateMirrored( int ) const override;
	Twk::CPtr<Image::IAuxiliaryData> CreateInverted() const override;
	Twk::CPtr<Image::IAuxiliaryData> CreateCut( Image::IRegion* ) const override;
	void Serialize( Twk::CArchive& archive ) override;

	Twk::CSize Size;
	int32_t Payload = 0;
	bool Persistent = true;
};

// "Test.SizeConverter": a step between two sizes that maps nothing (every
// point to itself). Record: version 0, source width and height, result width
// and height (int32 each).
class CSizeConverter : public Image::ICoordinatesConverter {
public:
	CSizeConverter() = default;
	CSizeConverter( Twk::CSize source, Twk::CSize result ) : source( source ), result( result ) {}

	Twk::CSize GetSourceSize() const override { return source; }
	Twk::CSize GetResultSize() const override { return result; }
	Drennix::Geometry::CFPoint ForwardPosition( const Drennix::Geometry::CFPoint& position ) const override;
	Drennix::Geometry::CFPoint BackwardPosition( const Drennix::Geometry::CFPoint& position ) const override;
	Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const override { return point; }
	Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const override { return point; }
	Twk::CRect ForwardRect( const Twk::CRect& rect ) const override { return rect; }
	Twk::CRect BackwardRect( const Twk::CRect& rect ) const override { return rect; }
	void ForwardRegion( Image::IRegion* ) const override {}
	void BackwardRegion( Image::IRegion* ) const override {}
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CSize source;
	Twk::CSize result;
};

// A document bound and opened the way the opening operations do, with the
// state the tests look at made reachable.
class CTestDocument : public Image::CImageDocumentImpl {
public:
	// A new document in the folder (prepared first): a page of that size,
	// parameters stored, a black-white entry taken as present.
	void Create( const Twk::CUnicodeString& folder, Twk::CSize pageSize, int resolution = 300, bool isTemporary = false );
	// Opens an existing folder from its parameters alone; false (the folder
	// kept unless the library generated it) when it holds none.
	bool Open( const Twk::CUnicodeString& folder, bool deleteOnRelease = false );

	Image::CDocumentParams& Params() { return *params; }
	Image::CDocumentCoordinateConverters& Converters() { return *converters; }
	Twk::CPtr<IPropertySet>& Properties() { return properties; }
	Twk::CPtr<Image::IMetadata>& Metadata() { return metadata; }
	Twk::CPtr<Image::CImageWithModifiedInfo>& BlackWhitePage() { return blackWhitePage; }
	Twk::CPtr<Image::CImageWithModifiedInfo>& GrayPage() { return grayPage; }
	Twk::CPtr<Image::CImageWithModifiedInfo>& ColorPage() { return colorPage; }
	Twk::CPtr<Image::IImage>& Preview() { return preview; }
	bool& HasBlackWhiteEntry() { return hasBlackWhiteEntry; }
	bool& PropertiesModified() { return propertiesModified; }
	bool& PropertiesLoaded() { return propertiesLoaded; }
	bool& MetadataLoaded() { return metadataLoaded; }
	bool& ConvertersLoaded() { return convertersLoaded; }
	bool IsCached( const Twk::CUnicodeString& name ) const { return auxiliaryCache.count( name ) != 0; }
};

// A folder outside the framework's temporary root (under $TMPDIR), removed
// with the object.
class CGivenFolder {
public:
	CGivenFolder();
	// A folder in memory (under /dev/shm when there is one), where syncs to
	// disk cost nothing: for tests that write thousands of entries.
	static CGivenFolder InMemory();
	~CGivenFolder();
	CGivenFolder( const CGivenFolder& ) = delete;
	CGivenFolder& operator=( const CGivenFolder& ) = delete;

	const Twk::CUnicodeString& Path() const { return path; }
	Twk::CUnicodeString operator/( const Twk::CUnicodeString& name ) const { return Twk::FileSystem::Merge( path, name ); }

private:
	Twk::CUnicodeString path;

	explicit CGivenFolder( const std::string& base );
};

// Names in the folder, sorted; missing folder: none.
std::vector<std::string> FolderNames( const Twk::CUnicodeString& folder );
void WriteTextFile( const Twk::CUnicodeString& path, const std::string& text );
std::vector<uint8_t> ReadFileBytes( const Twk::CUnicodeString& path );
// Creates or truncates the file with the bytes.
void WriteFileBytes( const Twk::CUnicodeString& path, const std::vector<uint8_t>& bytes );
// The file's inode and change time: tells whether it was rewritten.
std::string FileStamp( const Twk::CUnicodeString& path );

// A folder as a fuzzer's list of entries: for each of the names present, in
// their order, its index as one byte, its 16-bit little-endian length and its
// bytes; after the given head.
std::vector<uint8_t> PackFolderEntries( const Twk::CUnicodeString& folder, const std::vector<const char16_t*>& names,
	std::vector<uint8_t> head = {} );

// A gray memory page image of that size and resolution.
Twk::CPtr<Image::IImage> GrayImage( Twk::CSize size, int resolution );
Twk::CPtr<Image::IImage> BlackWhiteImage( Twk::CSize size, int resolution );

} // namespace DocumentFixtures
