// Fixtures of the document-safety tests: a line of versions of one document
// folder, each made from the one before by one of five writers (an object
// replaced, the document made again, cloned over, copied over with new pages,
// saved through the undoable document), and the classification of what a
// folder holds against that line.
#pragma once

#include "tests/document-creation/CreationFixture.h"

#include <string>
#include <vector>

namespace SafetyFixtures {

using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
using CreationFixtures::CCreationDocument;

// What a version holds: its gray page, its black-white page (-1: no entry,
// made from the gray page when asked) and its auxiliary object "layer"
// (-1: none), each by the number of the version that made it.
struct CVersionState {
	int Gray = 0;
	int BlackWhite = 0;
	int Layer = 0;

	bool operator==( const CVersionState& ) const = default;
};

// The writers, in the order they follow each other: version v is made from
// v - 1 by writer (v - 1) mod 5.
enum TWriter { W_MadeAgain, W_ObjectReplaced, W_ClonedOver, W_CopiedWithPages, W_Saved, WriterCount };
const char* WriterName( int writer );

// The state of version v (version 0 is made by creation).
CVersionState VersionState( int version );

// Pages and objects of a version: two page sizes, one per parity.
CSize VersionSize( int version );
CPtr<Image::IImage> VersionGrayPage( int version );
CPtr<Image::IImage> VersionBlackWhitePage( int version );

// A page-sized object with the payload, held (so that a call that refuses
// it does not leave it unreferenced).
CPtr<DocumentFixtures::CTestAuxiliaryData> Layer( CSize size, int payload );

// Makes version 0 in the folder (over whatever it holds).
void MakeFirstVersion( const CUnicodeString& folder );
// Makes version v + 1 from version v in the folder; the clone and the copy
// take their source from the work folder.
void WriteNextVersion( const CUnicodeString& folder, const CUnicodeString& work, int version );
// The preparation of a writer that does not touch the folder: the source
// documents of the clone and the copy, made in the work folder.
void PrepareWriter( const CUnicodeString& work, int version );
// The writer itself, after PrepareWriter.
void RunWriter( const CUnicodeString& folder, const CUnicodeString& work, int version );

// What a killed or failed writer left, against versions `completed` (the
// last completed) and `completed + 1` (the one in progress).
enum TOutcome { O_Old, O_New, O_Older, O_Mixed, O_Lost, O_Refused, O_Damaged, OutcomeCount };
const char* OutcomeName( int outcome );
TOutcome ClassifyFolder( const CUnicodeString& folder, int completed );

// Counts of outcomes, printed as a table row.
struct COutcomeCounts {
	int Counts[OutcomeCount] = {};

	void Add( TOutcome outcome ) { Counts[outcome]++; }
	int Total() const;
	// Outcomes other than the old and the new version.
	int Bad() const { return Total() - Counts[O_Old] - Counts[O_New]; }
	std::string Text() const;
};

// A copy of a folder's regular files into another (made or emptied first).
void CopyFolder( const CUnicodeString& from, const CUnicodeString& to );

// Versions 5 to 9 are made by the five writers in turn, each from a version
// made by another writer.
constexpr int FirstSweptVersion = WriterCount;

// The document folder, the writers' work folder and the templates of the
// versions, in memory.
struct CVersionFolders {
	const DocumentFixtures::CGivenFolder Base = DocumentFixtures::CGivenFolder::InMemory();
	const CUnicodeString Document = Base / u"doc";
	const CUnicodeString Work = Base / u"work";

	CUnicodeString Template( int version ) const;
	// The document at each of the versions up to the last, kept as templates.
	void MakeTemplates( int last ) const;
	// The document folder at the version.
	void Restore( int version ) const { CopyFolder( Template( version ), Document ); }
};

} // namespace SafetyFixtures
