/*
 * Builds a reproducible line of document versions and tells which of them a folder holds. The
 * pages and layer of a version follow from its number alone, so a writer and a later check arrive
 * at the same content without sharing any record. RunWriter turns one version into the next, and
 * needs PrepareWriter to have run for the same version when its writer reads a source from the
 * work folder. VersionState replays the same sequence in numbers, and ClassifyFolder compares what
 * it reads with that replay. A change to what a writer stores therefore has to be made in both
 * RunWriter and VersionState.
 */
#include "tests/document-safety/SafetyFixture.h"

#include "image/document/UndoableImageDocument.h"
#include "image/module/ErrorIds.h"
#include "image/module/StaticTables.h"

#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <map>
#include <sstream>

namespace SafetyFixtures {

namespace FS = Twk::FileSystem;
using DocumentFixtures::CTestAuxiliaryData;
using StorageFixtures::SamePixels;

namespace {

const CUnicodeString LayerName( u"layer" );

CPtr<Image::CCreateDocumentMode> Mode()
{
	return CreationFixtures::PlainMode( Image::CDMB_MakePreview );
}

CUnicodeString SourceFolder( const CUnicodeString& work )
{
	return FS::Merge( work, u"source" );
}

// A document of version v's pages and layer in the folder; without the
// black-white page when asked.
CPtr<CCreationDocument> MakeVersionDocument( const CUnicodeString& folder, int version, bool withBlackWhite = true )
{
	// The layer is set before the creation, so the folder is made with pages and layer together
	// and all three carry the same version number.
	CPtr<CCreationDocument> document( new CCreationDocument );
	document->SetAuxObject( LayerName, Layer( VersionSize( version ), version ).Ptr() );
	document->CreateFromImage( VersionGrayPage( version ).Ptr(), withBlackWhite ? VersionBlackWhitePage( version ).Ptr() : nullptr,
		Mode().Ptr(), folder, nullptr, false, false, false );
	return document;
}

CPtr<CCreationDocument> OpenOrRaise( const CUnicodeString& folder )
{
	const CPtr<CCreationDocument> document = CreationFixtures::OpenDocument( folder );
	// The writers use the result at once, so a folder that opens as no document becomes an error
	// that carries the folder's path instead of a null pointer.
	if( document == nullptr ) {
		Twk::GenerateCheck( Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, folder );
	}
	return document;
}

// The number of the version whose page the image is, among 0 to last; -1
// when none.
template<class TPage>
int MatchPage( Image::IImage* image, int last, const TPage& page )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	for( int version = last; version >= 0; version-- ) {
		// The size is compared first, which rules out every other version without touching pixels:
		// with last = 6, a 48 by 64 image is compared only with versions 5, 3 and 1.
		if( VersionSize( version ) == CSize( info->GetWidth(), info->GetHeight() ) && SamePixels( page( version ).Ptr(), image ) ) {
			return version;
		}
	}
	return -1;
}

} // namespace

CPtr<CTestAuxiliaryData> Layer( CSize size, int payload )
{
	return CPtr<CTestAuxiliaryData>( new CTestAuxiliaryData( size, payload ) );
}

const char* WriterName( int writer )
{
	// Indexed by TWriter, so the order must follow that enumeration.
	static const char* const names[] = { "made again", "object replaced", "cloned over", "copied with pages", "saved" };
	return names[writer];
}

const char* OutcomeName( int outcome )
{
	// Indexed by TOutcome, in the same order; an outcome added there needs its name here.
	static const char* const names[] = { "old", "new", "older", "mixed", "lost", "refused", "damaged" };
	return names[outcome];
}

// Replays the writers from version 1 on, starting from the default state of zeros, which is
// version 0. For version 7, step 6 makes everything again and gives { 6, 6, 6 }, then step 7
// replaces the object and gives { 6, 6, 7 }. Version 5 comes from the undoable save and is { 5,
// -1, -1 }.
CVersionState VersionState( int version )
{
	CVersionState state;
	for( int made = 1; made <= version; made++ ) {
		switch( ( made - 1 ) % WriterCount ) {
			case W_ObjectReplaced:
				state.Layer = made;
				break;
			case W_Saved:
				// The save brings a new gray page only, so the black-white entry and the layer of
				// the version before are gone.
				state = { made, -1, -1 };
				break;
			default:
				state = { made, made, made };
		}
	}
	return state;
}

CSize VersionSize( int version )
{
	return version % 2 == 0 ? CSize( 64, 48 ) : CSize( 48, 64 );
}

namespace {

// The seeded page of the version, made once.
CPtr<Image::IImage> CachedPage( std::map<int, CPtr<Image::IImage>>& pages, int version,
	CPtr<Image::IImage> ( *make )( int, int, unsigned, int ), unsigned seedBase )
{
	// The lookup inserts a null pointer for a version not yet seen, and the reference lets the
	// assignment below fill that entry.
	CPtr<Image::IImage>& page = pages[version];
	if( page == nullptr ) {
		page = make( VersionSize( version ).cx, VersionSize( version ).cy, seedBase + static_cast<unsigned>( version ), 300 );
	}
	return page;
}

} // namespace

CPtr<Image::IImage> VersionGrayPage( int version )
{
	static std::map<int, CPtr<Image::IImage>> pages;
	// The two kinds of page use separate seed ranges: version 3 has seed 1003 for its gray page
	// and 2003 for its black-white page.
	return CachedPage( pages, version, StorageFixtures::RandomGrayPage, 1000 );
}

CPtr<Image::IImage> VersionBlackWhitePage( int version )
{
	static std::map<int, CPtr<Image::IImage>> pages;
	return CachedPage( pages, version, StorageFixtures::RandomBlackWhitePage, 2000 );
}

void MakeFirstVersion( const CUnicodeString& folder )
{
	MakeVersionDocument( folder, 0 );
}

void PrepareWriter( const CUnicodeString& work, int version )
{
	// The sources already hold the content of version + 1, because a clone carries its source's
	// content into the folder unchanged. The other writers need nothing from the work folder.
	switch( version % WriterCount ) {
		case W_ClonedOver:
			MakeVersionDocument( SourceFolder( work ), version + 1 );
			break;
		case W_CopiedWithPages:
			// Made without a black-white page, since RunWriter hands over both pages itself and
			// the source has to supply the layer.
			MakeVersionDocument( SourceFolder( work ), version + 1, false );
			break;
		default:
			break;
	}
}

void RunWriter( const CUnicodeString& folder, const CUnicodeString& work, int version )
{
	const int next = version + 1;
	Twk::CPtr<Image::IImageDocument> copy;
	switch( version % WriterCount ) {
		case W_MadeAgain:
			MakeVersionDocument( folder, next );
			break;
		case W_ObjectReplaced:
			// The object has to fit the gray page in the folder, not the size of the next version.
			// From version 6 the page stays 64 by 48, although version 7 by its parity would be 48
			// by 64.
			OpenOrRaise( folder )->SetAuxObject( LayerName, Layer( VersionSize( VersionState( version ).Gray ), next ).Ptr() );
			break;
		case W_ClonedOver:
			OpenOrRaise( SourceFolder( work ) )->CloneToFolder( copy, folder, 0 );
			break;
		case W_CopiedWithPages:
			OpenOrRaise( SourceFolder( work ) )
				->CreateWithImages( copy, folder, VersionGrayPage( next ).Ptr(), VersionBlackWhitePage( next ).Ptr() );
			break;
		case W_Saved: {
			const CPtr<Image::IUndoableImageDocument> undoable =
				Twk::CreateObject<Image::IUndoableImageDocument>( u"Image.ImageDocumentUndoable" );
			undoable->Open( OpenOrRaise( folder ).Ptr(), CSize( 40, 40 ), false, CUnicodeString() );
			undoable->SetImage( VersionGrayPage( next ).Ptr(), nullptr );
			undoable->Save();
			break;
		}
	}
}

void WriteNextVersion( const CUnicodeString& folder, const CUnicodeString& work, int version )
{
	// The two steps stay separate functions so that a test can arm a fault for the writer alone.
	PrepareWriter( work, version );
	RunWriter( folder, work, version );
}

// Finds the version number of each part separately, then compares the three numbers with the
// states of the line. Reading errors are outcomes too, so a damaged folder does not end the test
// that asks.
TOutcome ClassifyFolder( const CUnicodeString& folder, int completed )
{
	const int last = completed + 1;
	CVersionState seen;
	try {
		const CPtr<CCreationDocument> document = CreationFixtures::OpenDocument( folder );
		if( document == nullptr ) {
			return O_Refused;
		}
		seen.Gray = MatchPage( document->GetGrayImage().Ptr(), last, VersionGrayPage );
		if( seen.Gray < 0 ) {
			return O_Damaged;
		}
		seen.BlackWhite = -1;
		// The entry is looked for on disk first, because the document would otherwise make a page
		// from the gray one and a missing entry would pass for an unknown page.
		if( FS::AccessFile( FS::Merge( folder, Image::BwPageEntryName ) ) ) {
			seen.BlackWhite = MatchPage( document->GetBlackWhiteImage().Ptr(), last, VersionBlackWhitePage );
			if( seen.BlackWhite < 0 ) {
				return O_Mixed;
			}
		}
		// Set to -1 explicitly, as the default of 0 would mean the layer of version 0.
		seen.Layer = -1;
		if( const CPtr<Image::IAuxiliaryData> layer = document->GetAuxObject( LayerName ) ) {
			seen.Layer = Twk::CheckedCast<CTestAuxiliaryData>( layer )->Payload;
		}
	} catch( const Twk::CCheckError& error ) {
		return error.ErrorId() == Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE ? O_Refused : O_Damaged;
	} catch( const std::exception& ) {
		return O_Damaged;
	}
	const CVersionState before = VersionState( completed );
	const CVersionState after = VersionState( last );
	if( seen == after ) {
		return O_New;
	}
	if( seen == before ) {
		return O_Old;
	}
	for( int older = 0; older < completed; older++ ) {
		if( seen == VersionState( older ) ) {
			return O_Older;
		}
	}
	// Lost means that the pages agree with one of the two versions and the layer is missing
	// although both have one. With 6 completed, { 6, 6, -1 } is lost. With 4 completed, { 4, 4, -1
	// } is mixed, since version 5 has no layer.
	const bool pagesKnown = ( seen.Gray == before.Gray && seen.BlackWhite == before.BlackWhite )
		|| ( seen.Gray == after.Gray && seen.BlackWhite == after.BlackWhite );
	return pagesKnown && seen.Layer == -1 && before.Layer >= 0 && after.Layer >= 0 ? O_Lost : O_Mixed;
}

int COutcomeCounts::Total() const
{
	int total = 0;
	for( const int count : Counts ) {
		total += count;
	}
	return total;
}

std::string COutcomeCounts::Text() const
{
	std::ostringstream text;
	for( int outcome = 0; outcome < OutcomeCount; outcome++ ) {
		text << ( outcome == 0 ? "" : ", " ) << OutcomeName( outcome ) << " " << Counts[outcome];
	}
	return text.str();
}

void CopyFolder( const CUnicodeString& from, const CUnicodeString& to )
{
	// The old folder goes first, so that an entry absent from the source, such as a black-white
	// page, does not survive from an earlier version.
	if( FS::DirectoryExists( to ) ) {
		FS::RemoveDirectoryTree( to );
	}
	FS::CreateDirectory( to );
	for( const CUnicodeString& name : FS::ListDirectory( from ) ) {
		const std::vector<uint8_t> bytes = DocumentFixtures::ReadFileBytes( FS::Merge( from, name ) );
		DocumentFixtures::WriteFileBytes( FS::Merge( to, name ), bytes );
	}
}

CUnicodeString CVersionFolders::Template( int version ) const
{
	return Base / CUnicodeString::FromUtf8( "version" + std::to_string( version ) );
}

// Each version is written over the one before in the same document folder and copied out after its
// writer ends. A last of 9 leaves templates 0 to 9 and the document at version 9; a last of 0
// makes only the first.
void CVersionFolders::MakeTemplates( int last ) const
{
	MakeFirstVersion( Document );
	CopyFolder( Document, Template( 0 ) );
	for( int version = 0; version < last; version++ ) {
		WriteNextVersion( Document, Work, version );
		CopyFolder( Document, Template( version + 1 ) );
	}
}

} // namespace SafetyFixtures
