// Whole documents through archives in one process: what each form carries,
// the pages it gives back, the folder it names, the framing of the record.
#include "tests/document-transfer/TransferFixture.h"
#include "tests/document/LegacyFormsFixture.h"

#include "image/document/DocumentParams.h"
#include "image/module/StaticTables.h"

#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace TransferFixtures;
using CreationFixtures::CCreationDocument;
using CreationFixtures::CreateDocument;
using CreationFixtures::PlainMode;
using Image::IImage;
using StorageFixtures::SamePixels;

// One row of the table below. Compressed has to agree with the compressed-components flag in Mode,
// because the shared test uses it to tell whether components are expected as inline bytes or as
// shared entries.
struct CKind {
	const char* Name;
	bool BlackWhite;
	bool Rgb;
	uint32_t Mode;
	// Parameter bit 2: components as TIFF files.
	bool Compressed;
};

const CKind Kinds[] = {
	{ "gray with preview", false, false, Image::CDMB_MakePreview, false },
	{ "colour with preview", false, true, Image::CDMB_MakePreview, false },
	{ "colour, halved chroma", false, true, Image::CDMB_HalvedChroma, false },
	{ "colour whole and compressed", false, true, Image::CDMB_CompressedComponents | Image::CDMB_WholeCompressedColor | Image::CDMB_MakePreview,
		true },
	{ "gray compressed, black-white page as TIFF", false, false, Image::CDMB_CompressedComponents | Image::CDMB_BlackWhitePageAsFile, true },
	{ "black-white", true, false, 0, false },
};

// BlackWhite is looked at first; with neither flag set the page is gray.
CPtr<IImage> PageOf( const CKind& kind )
{
	if( kind.BlackWhite ) {
		return StorageFixtures::RandomBlackWhitePage( 130, 90, 3 );
	}
	return kind.Rgb ? StorageFixtures::RandomRgbPage( 130, 90, 4 ) : StorageFixtures::RandomGrayPage( 130, 90, 5 );
}

void ExpectSamePages( Image::IImageDocument& expected, Image::IImageDocument& actual, const char* kind )
{
	// The black-white page is compared without a check for null, so callers must pass documents
	// that have one.
	EXPECT_TRUE( SamePixels( expected.GetBlackWhiteImage().Ptr(), actual.GetBlackWhiteImage().Ptr() ) ) << kind;
	const CPtr<IImage> pages[][2] = { { expected.GetGrayImage(), actual.GetGrayImage() }, { expected.GetColorImage(), actual.GetColorImage() },
		{ expected.GetPreviewImage(), actual.GetPreviewImage() } };
	for( const auto& pair : pages ) {
		// A page missing on both sides counts as equal; one missing on a single side fails. The
		// assertion leaves only this helper, and the calling test goes on.
		ASSERT_EQ( pair[0] == nullptr, pair[1] == nullptr ) << kind;
		if( pair[0] != nullptr ) {
			EXPECT_TRUE( SamePixels( pair[0].Ptr(), pair[1].Ptr() ) ) << kind;
		}
	}
	EXPECT_EQ( expected.IsPhoto(), actual.IsPhoto() ) << kind;
}

// The files of a folder in transfer order.
std::vector<std::string> TransferOrder( const CUnicodeString& folder, bool withPreview, bool withComponents )
{
	// The order of the list is the order expected in a record, so it must not be sorted. Files
	// that do not exist are skipped: a plain black-white document yields parameters, converters,
	// properties, metadata and the black-white page. Auxiliary files are not covered.
	std::vector<std::string> names;
	for( const CUnicodeString* entry : { &Image::ParametersEntryName, &Image::ConvertersEntryName, &Image::PropertiesEntryName,
			 &Image::MetadataEntryName, &Image::BwPageEntryName, &Image::GrayComponentEntryName, &Image::ColorComponentEntryName,
			 &Image::CbComponentEntryName, &Image::CrComponentEntryName, &Image::PreviewEntryName } ) {
		const bool component = *entry == Image::GrayComponentEntryName || *entry == Image::ColorComponentEntryName
			|| *entry == Image::CbComponentEntryName || *entry == Image::CrComponentEntryName;
		// The two flags leave out what the shared form sends in its second list: the preview, and
		// the components when they are not compressed.
		if( ( *entry == Image::PreviewEntryName && !withPreview ) || ( component && !withComponents ) ) {
			continue;
		}
		if( Twk::FileSystem::FileExists( Twk::FileSystem::Merge( folder, *entry ) ) ) {
			names.push_back( entry->ToUtf8() );
		}
	}
	return names;
}

TEST( TransferTest, BothFormsCarryEveryPageOfATemporaryDocument )
{
	for( const CKind& kind : Kinds ) {
		// One source serves both forms in turn, so the second pass also shows that storing and
		// loading the first record left the source usable.
		const CPtr<CCreationDocument> source = CreateDocument( PageOf( kind ).Ptr(), PlainMode( kind.Mode ).Ptr(), u"" );
		// Makes the black-white entry of a gray page before the record.
		ASSERT_NE( source->GetBlackWhiteImage(), nullptr );
		const CUnicodeString folder = source->GetFolderPath();
		ASSERT_TRUE( Twk::FileSystem::IsVirtualObject( folder ) );
		// Listed after the black-white page was asked for, since that call can add an entry. The
		// list is compared later with the loaded folder and with the source folder itself.
		const std::vector<std::string> before = DocumentFixtures::FolderNames( folder );
		for( const bool shared : { false, true } ) {
			SCOPED_TRACE( std::string( kind.Name ) + ( shared ? ", shared" : ", inline" ) );
			const CBytes record = StoredRecord( source.Ptr(), shared );
			const std::vector<CRecordEntry> entries = RecordEntries( record, shared );
			if( !shared ) {
				EXPECT_EQ( EntryNames( entries, false ), TransferOrder( folder, true, true ) );
			} else {
				// The inline list of a shared record leaves out the preview in every case, and
				// holds the components only when they are compressed.
				EXPECT_EQ( EntryNames( entries, false ), TransferOrder( folder, false, kind.Compressed ) );
				std::vector<std::string> sharedNames;
				if( source->GetPreviewImage() != nullptr ) {
					sharedNames.push_back( "preview.vxdat" );
				}
				if( !kind.Compressed && !kind.BlackWhite ) {
					// An uncompressed gray page shares one component, a colour page all three. The
					// loop variable is a std::string so that the comparison below looks at the
					// text and not at pointers.
					for( const std::string name : { "grayComponent.vxdat", "cbComponent.vxdat", "crComponent.vxdat" } ) {
						if( kind.Rgb || name == "grayComponent.vxdat" ) {
							sharedNames.push_back( name );
						}
					}
				}
				EXPECT_EQ( EntryNames( entries, true ), sharedNames );
			}
			for( const CRecordEntry& entry : entries ) {
				const CUnicodeString path = Twk::FileSystem::Merge( folder, CUnicodeString::FromUtf8( entry.Name ) );
				// Lengths are checked for both lists. Bytes can be compared only for inline
				// entries, as a shared entry brings a handle in their place.
				EXPECT_EQ( entry.Length, Twk::FileSystem::GetFileSize( path ) ) << entry.Name;
				if( !entry.Shared ) {
					EXPECT_EQ( entry.Bytes, DocumentFixtures::ReadFileBytes( path ) ) << entry.Name;
				}
			}

			CPtr<Image::IImageDocument> loaded;
			ASSERT_EQ( LoadRecord( record, shared, loaded ), "" );
			ASSERT_NE( loaded, nullptr );
			const CUnicodeString loadedFolder = loaded->GetFolderPath();
			// The loaded document must have a temporary folder of its own, not the writer's, yet
			// with the same file names.
			EXPECT_NE( loadedFolder, folder );
			EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( loadedFolder ) );
			EXPECT_EQ( DocumentFixtures::FolderNames( loadedFolder ), before );
			ExpectSamePages( *source, *loaded, kind.Name );
			// Shared entries are second names of the writer's files.
			for( const CRecordEntry& entry : entries ) {
				const CUnicodeString name = CUnicodeString::FromUtf8( entry.Name );
				struct stat original;
				struct stat received;
				ASSERT_EQ( ::stat( Twk::FileSystem::Merge( folder, name ).ToUtf8().c_str(), &original ), 0 );
				ASSERT_EQ( ::stat( Twk::FileSystem::Merge( loadedFolder, name ).ToUtf8().c_str(), &received ), 0 );
				// Equal inode numbers mean one file under two names. The comparison works both
				// ways: a shared entry must not have been copied, and an inline entry must not be
				// linked to the writer's file.
				EXPECT_EQ( original.st_ino == received.st_ino, entry.Shared ) << entry.Name;
			}
			// Releasing the loaded document removes its folder. For shared entries that removes
			// only one of two names, so the writer's folder must still list everything, as the
			// last check confirms.
			loaded.Release();
			EXPECT_FALSE( Twk::FileSystem::DirectoryExists( loadedFolder ) );
			EXPECT_EQ( DocumentFixtures::FolderNames( folder ), before );
		}
	}
}

TEST( TransferTest, TheSharedFormOfADocumentOnDiskNamesItsFolder )
{
	const DocumentFixtures::CGivenFolder folder;
	const CUnicodeString path = folder / u"page";
	const CPtr<CCreationDocument> source =
		CreateDocument( StorageFixtures::RandomRgbPage( 60, 40, 8 ).Ptr(), PlainMode( Image::CDMB_MakePreview ).Ptr(), path );
	ASSERT_NE( source->GetBlackWhiteImage(), nullptr );
	const std::vector<std::string> names = DocumentFixtures::FolderNames( path );
	// Version 1, then a zero byte saying that the document is not in the temporary root. Only the
	// path follows: no process number, no entry lists.
	CBytes expected = TestSupport::Hex( "01 00" );
	// The record holds the canonical path, so the expected bytes must be built from that form and
	// not from the path as given.
	const CBytes pathBytes = StringBytes( Twk::FileSystem::CanonicalizePath( path ).Units() );
	expected.insert( expected.end(), pathBytes.begin(), pathBytes.end() );
	const CBytes record = StoredRecord( source.Ptr(), true );
	// Comparing the whole record also proves that nothing comes after the path.
	EXPECT_EQ( record, expected );

	CPtr<Image::IImageDocument> loaded;
	ASSERT_EQ( LoadRecord( record, true, loaded ), "" );
	EXPECT_EQ( loaded->GetFolderPath(), Twk::FileSystem::CanonicalizePath( path ) );
	ExpectSamePages( *source, *loaded, "on disk" );
	loaded.Release();
	// The loaded document works directly in the source's folder, so releasing it must leave the
	// files there, unlike a document in a temporary folder.
	EXPECT_EQ( DocumentFixtures::FolderNames( path ), names );
	// The inline form of the same document copies it into a temporary folder.
	ASSERT_EQ( LoadRecord( StoredRecord( source.Ptr(), false ), false, loaded ), "" );
	EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( loaded->GetFolderPath() ) );
	ExpectSamePages( *source, *loaded, "copied" );
}

// Shared entries whose files lie on another file system than the temporary
// root are copied.
TEST( TransferTest, AcrossFileSystemsTheBytesAreCopied )
{
	const DocumentFixtures::CGivenFolder elsewhere = DocumentFixtures::CGivenFolder::InMemory();
	struct stat root;
	struct stat other;
	ASSERT_EQ( ::stat( Twk::FileSystem::GetVirtualRootDir().ToUtf8().c_str(), &root ), 0 );
	ASSERT_EQ( ::stat( elsewhere.Path().ToUtf8().c_str(), &other ), 0 );
	// With equal device numbers both folders lie on one file system, where linking could succeed
	// and the copying would go untested, so the test is skipped.
	if( root.st_dev == other.st_dev ) {
		GTEST_SKIP() << "no second file system";
	}
	const CPtr<CCreationDocument> source =
		CreateDocument( StorageFixtures::RandomRgbPage( 70, 50, 13 ).Ptr(), PlainMode( Image::CDMB_MakePreview ).Ptr(), u"" );
	// A normal shared record supplies names, lengths and inline bytes. The record below is rebuilt
	// from them by hand, with the shared files moved to the other file system.
	const std::vector<CRecordEntry> entries = RecordEntries( StoredRecord( source.Ptr(), true ), true );
	// Keeps the files open. The record names them by descriptor number in this process, so they
	// must not be closed before the record has been loaded.
	std::vector<std::unique_ptr<Twk::CFile>> held;
	const CBytes record = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 1 );
		// Marks the document as lying in the temporary root and names this process as the owner of
		// the descriptors below.
		archive << true << static_cast<int32_t>( ::getpid() );
		// The inline list comes first and the shared list second, each with its own count, in the
		// order RecordEntries reads them.
		for( const bool shared : { false, true } ) {
			archive << static_cast<int32_t>( EntryNames( entries, shared ).size() );
			for( const CRecordEntry& entry : entries ) {
				if( entry.Shared != shared ) {
					continue;
				}
				const CUnicodeString name = CUnicodeString::FromUtf8( entry.Name );
				archive << name << entry.Length;
				if( !shared ) {
					archive.Write( entry.Bytes.data(), entry.Bytes.size() );
					continue;
				}
				const CBytes bytes = DocumentFixtures::ReadFileBytes( source->Path( name ) );
				DocumentFixtures::WriteFileBytes( elsewhere / name, bytes );
				held.push_back( std::make_unique<Twk::CFile>( elsewhere / name, Twk::CFile::modeRead ) );
				struct stat info;
				EXPECT_EQ( ::fstat( held.back()->Handle(), &info ), 0 );
				// The handle packs two values: the descriptor in the low 32 bits and the low 32
				// bits of the inode number above it. Descriptor 7 with inode 0x1234 gives
				// 0x0000123400000007.
				archive << ( static_cast<uint32_t>( held.back()->Handle() ) | ( static_cast<uint64_t>( info.st_ino & 0xFFFFFFFFu ) << 32 ) );
			}
		}
	} );
	// Without a shared entry the load below would copy nothing and the test would prove nothing.
	ASSERT_FALSE( EntryNames( entries, true ).empty() );
	CPtr<Image::IImageDocument> loaded;
	ASSERT_EQ( LoadRecord( record, true, loaded ), "" );
	// The files may be closed only now, after the load. The comparisons that follow read the
	// received copies.
	held.clear();
	for( const std::string& name : EntryNames( entries, true ) ) {
		const CUnicodeString path = Twk::FileSystem::Merge( loaded->GetFolderPath(), CUnicodeString::FromUtf8( name ) );
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( path ), DocumentFixtures::ReadFileBytes( elsewhere / CUnicodeString::FromUtf8( name ) ) ) << name;
	}
	ExpectSamePages( *source, *loaded, "copied" );
}

// The framing of an inline record of a small black-white document: version,
// count, then name, length and bytes of each entry in order.
TEST( TransferTest, InlineRecordOfABlackWhiteDocument )
{
	const CPtr<CCreationDocument> source = CreateDocument( StorageFixtures::RandomBlackWhitePage( 16, 4, 2 ).Ptr(), PlainMode().Ptr(), u"" );
	const CUnicodeString folder = source->GetFolderPath();
	// Each name is written out as bytes: the number of characters, then two bytes for each, low
	// byte first. The leading 10 is hexadecimal for the 16 characters of parameters.vxdat, 0e
	// stands for 14 and 0c for 12. The rows are in record order.
	const std::pair<const char*, const char16_t*> entries[] = {
		{ "10 7000 6100 7200 6100 6d00 6500 7400 6500 7200 7300 2e00 7600 7800 6400 6100 7400", u"parameters.vxdat" },
		{ "10 6300 6f00 6e00 7600 6500 7200 7400 6500 7200 7300 2e00 7600 7800 6400 6100 7400", u"converters.vxdat" },
		{ "10 7000 7200 6f00 7000 6500 7200 7400 6900 6500 7300 2e00 7600 7800 6400 6100 7400", u"properties.vxdat" },
		{ "0e 6d00 6500 7400 6100 6400 6100 7400 6100 2e00 7600 7800 6400 6100 7400", u"metadata.vxdat" },
		{ "0c 6200 7700 5000 6100 6700 6500 2e00 7600 7800 6400 6100 7400", u"bwPage.vxdat" },
	};
	// Version 1, then the entry count 5 as four bytes, low byte first. The count must match the
	// number of rows above.
	CBytes expected = TestSupport::Hex( "01 05000000" );
	for( const auto& [nameHex, name] : entries ) {
		const CBytes file = DocumentFixtures::ReadFileBytes( Twk::FileSystem::Merge( folder, name ) );
		ASSERT_FALSE( file.empty() ) << CUnicodeString( name ).ToUtf8();
		const uint64_t length = file.size();
		const CBytes head = TestSupport::Hex( nameHex );
		expected.insert( expected.end(), head.begin(), head.end() );
		// The length takes eight bytes, low byte first: a file of 300 bytes gives 2c 01 and six
		// zeros.
		for( int shift = 0; shift < 64; shift += 8 ) {
			expected.push_back( static_cast<uint8_t>( length >> shift ) );
		}
		expected.insert( expected.end(), file.begin(), file.end() );
	}
	EXPECT_EQ( StoredRecord( source.Ptr(), false ), expected );
}

// An auxiliary file of 102401 bytes crosses whole in both forms, one block
// of 102400 and one of 1.
TEST( TransferTest, LargeFilesCrossWhole )
{
	const CPtr<CCreationDocument> source = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 6 ).Ptr(), PlainMode().Ptr(), u"" );
	CBytes big( 102401 );
	for( size_t i = 0; i < big.size(); ++i ) {
		// Seven times the index alone would repeat every 256 bytes; the second term shifts the
		// pattern, so byte 256 is 1 and not 0 again. Byte 102400, the only one of the second
		// block, is 151 while byte 0 is 0, so a block read again from the start would show.
		big[i] = static_cast<uint8_t>( i * 7 + i / 251 );
	}
	{
		// The folder lock is held while the parameters and the file are changed. The block ends
		// before any record is stored, which gives up the lock and closes the file.
		const Image::CDocumentFolderLock lock( source->FolderMutex() );
		// The entry in the parameters is what makes the file part of the document. They are stored
		// at once so that the parameters file in the folder names it too.
		source->Params().AuxiliaryFiles[u"Big"] = u"big.aux";
		source->StoreParameters( false );
		Twk::CFile file( source->Path( u"big.aux" ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( big.data(), big.size() );
	}
	for( const bool shared : { false, true } ) {
		const CBytes record = StoredRecord( source.Ptr(), shared );
		const std::vector<CRecordEntry> entries = RecordEntries( record, shared );
		ASSERT_FALSE( entries.empty() );
		// Found by name, so the test does not depend on where in the record auxiliary files stand.
		const auto last = std::find_if( entries.begin(), entries.end(), []( const CRecordEntry& entry ) { return entry.Name == "big.aux"; } );
		ASSERT_NE( last, entries.end() ) << shared;
		// Shared entries are listed without bytes, so this comparison also shows that an auxiliary
		// file travels inline in the shared form.
		EXPECT_EQ( last->Bytes, big );
		CPtr<Image::IImageDocument> loaded;
		ASSERT_EQ( LoadRecord( record, shared, loaded ), "" );
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( Twk::FileSystem::Merge( loaded->GetFolderPath(), u"big.aux" ) ), big ) << shared;
	}
}

// A document whose folder holds a link where an entry should be sends no
// byte of the link's target.
TEST( TransferTest, LinksInTheFolderAreNotFollowed )
{
	const DocumentFixtures::CGivenFolder outside;
	DocumentFixtures::WriteTextFile( outside / u"secret", "secret" );
	const CPtr<CCreationDocument> source = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 6 ).Ptr(), PlainMode().Ptr(), u"" );
	{
		const Image::CDocumentFolderLock lock( source->FolderMutex() );
		// The document is told of the file first, and the link is then put where the file should
		// be, so storing the record has to come across it.
		source->Params().AuxiliaryFiles[u"Linked"] = u"linked.aux";
		source->StoreParameters( false );
	}
	ASSERT_EQ( ::symlink( ( outside / u"secret" ).ToUtf8().c_str(), source->Path( u"linked.aux" ).ToUtf8().c_str() ), 0 );
	// Storing raises an error as a whole; the entry is not quietly left out of the record.
	const std::string raised = TestSupport::RaisedError( [&] { StoredRecord( source.Ptr(), false ); } );
	EXPECT_EQ( raised, "ERR_FILE_ERROR" );
}

// Version 0 followed by the small value 1 is the older inline record; any
// other version 0 record is read as the current one.
TEST( TransferTest, OlderInlineRecords )
{
	LegacyWriters::CLegacyContent content;
	content.Params = LegacyFixtures::PlainLegacyParams( Twk::CSize( 50, 40 ), 1 );
	content.BlackWhitePage = StorageFixtures::RandomBlackWhitePage( 50, 40, 2 );
	content.ColorPage = StorageFixtures::RandomGrayPage( 50, 40, 3 );
	content.Properties = new CPropertySetImpl;
	// The current reader takes this byte as the version. The older record follows it unchanged.
	CBytes record = TestSupport::Hex( "00" );
	const CBytes older = LegacyWriters::WriteInlineRecord( content );
	// The older record has to start with 1, as that value after the zero is what marks the older
	// form.
	ASSERT_EQ( older.at( 0 ), 1 );
	record.insert( record.end(), older.begin(), older.end() );
	CPtr<Image::IImageDocument> loaded;
	ASSERT_EQ( LoadRecord( record, false, loaded ), "" );
	EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( loaded->GetFolderPath() ) );
	EXPECT_TRUE( SamePixels( content.BlackWhitePage.Ptr(), loaded->GetBlackWhiteImage().Ptr() ) );
	EXPECT_TRUE( SamePixels( content.ColorPage.Ptr(), loaded->GetGrayImage().Ptr() ) );

	const CPtr<CCreationDocument> source = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 1 ).Ptr(), PlainMode().Ptr(), u"" );
	CBytes current = StoredRecord( source.Ptr(), false );
	ASSERT_EQ( current.at( 0 ), 1 );
	// Only the version changes. The byte after it now belongs to the entry count, which is greater
	// than 1 for this document, so the record must be read in the current form.
	current[0] = 0;
	// The pointer still holds the document of the first half, so this load also has to replace it.
	ASSERT_EQ( LoadRecord( current, false, loaded ), "" );
	EXPECT_TRUE( SamePixels( source->GetGrayImage().Ptr(), loaded->GetGrayImage().Ptr() ) );
}

TEST( TransferTest, SlotThirtySevenReplacesTheCallersDocument )
{
	const CPtr<CCreationDocument> first = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 1 ).Ptr(), PlainMode().Ptr(), u"" );
	const CPtr<CCreationDocument> second = CreateDocument( StorageFixtures::RandomGrayPage( 50, 20, 2 ).Ptr(), PlainMode().Ptr(), u"" );
	// The pointer passed in already holds a document of 40 by 30. Loading must put a new one in
	// its place and not fill or keep the old one.
	CPtr<Image::IImageDocument> held( first.Ptr() );
	ASSERT_EQ( LoadRecord( StoredRecord( second.Ptr(), false ), false, held ), "" );
	// Comparing addresses is reliable here because first still holds the old document, so its
	// address cannot have been given to the new one.
	ASSERT_NE( held.Ptr(), first.Ptr() );
	Twk::CSize size;
	held->GetImageSize( size, 2 );
	// The two sources differ in size, so 50 by 20 can only have come from the record of the
	// second.
	EXPECT_EQ( size, Twk::CSize( 50, 20 ) );
}

TEST( TransferTest, WrongDirectionsAndForeignDocumentsAreInternalErrors )
{
	const CPtr<CCreationDocument> source = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 1 ).Ptr(), PlainMode().Ptr(), u"" );
	CPtr<Image::IImageDocument> none;
	for( const bool shared : { false, true } ) {
		// Storing without a document is refused in both forms.
		EXPECT_INTERNAL_ERROR( StoredRecord( nullptr, shared ) );
		// A valid record, so that the refusal below can only come from the state of the document
		// that is asked to load it.
		const CBytes record = StoredRecord( source.Ptr(), shared );
		// An open document does not load a record; a closed one does not store.
		EXPECT_INTERNAL_ERROR( TestSupport::LoadBytes( record, [&]( Twk::CArchive& archive ) {
			shared ? source->LoadSharedFromArchive( archive ) : source->LoadFromArchive( archive );
		} ) );
		// A newly constructed object that has neither been created in a folder nor loaded stands
		// for the closed document.
		const CPtr<Image::CImageDocumentImpl> closed( new Image::CImageDocumentImpl );
		EXPECT_INTERNAL_ERROR( TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			shared ? closed->StoreSharedToArchive( archive ) : closed->StoreToArchive( archive );
		} ) );
	}
}

} // namespace
