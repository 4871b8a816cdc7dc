/*
 * Reads, writes, copies and merges the stored records of a document's parameters and of its
 * coordinate converters. Both loaders read into local values and assign the members at the end, so
 * a damaged record changes nothing. Store writes only the newest layout, while Load also takes the
 * older ones, so the order of fields in the two must stay in step. Clone passes a record through
 * both, and TakeChanges can then compare a changed record with the one it started from and apply
 * just the differences to a third.
 */
#include "image/document/DocumentParams.h"
#include "image/metadata/SkewAngles.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <set>

namespace Image {

namespace {

const Twk::CUnicodeString CreatingSoftwareName( u"Quintara 16.3.1389.0" );

// A file name with ASCII letters in upper case: file names of one folder
// compare so (the folders travel to systems that do not tell case apart).
Twk::CUnicodeString FoldedFileName( const Twk::CUnicodeString& name )
{
	// Only a to z change, by 32: 'a' (97) becomes 'A' (65). Letters outside ASCII are compared as
	// they stand.
	std::u16string units = name.Units();
	for( char16_t& c : units ) {
		if( c >= u'a' && c <= u'z' ) {
			c = static_cast<char16_t>( c - 32 );
		}
	}
	return Twk::CUnicodeString( units );
}

} // namespace

bool IsUsableAuxiliaryFileName( const Twk::CUnicodeString& fileName )
{
	const std::u16string& units = fileName.Units();
	// The bare ".aux" has four units and is refused; "x.aux" passes. "a..aux" has the right ending
	// but fails below on its two dots.
	if( units.size() <= 4 || fileName.Mid( fileName.Length() - 4 ).CompareNoCase( u".aux" ) != 0 ) {
		return false;
	}
	if( units.find_first_of( std::u16string_view( u"/\\\0", 3 ) ) != std::u16string::npos || units.find( u".." ) != std::u16string::npos ) {
		return false;
	}
	return fileName.ToUtf8().size() <= 255;
}

// CDocumentParams

CDocumentParams::CDocumentParams() :
	SkewAngles( new CSkewAngles ),
	CreatingSoftware( CreatingSoftwareName )
{
}

void CDocumentParams::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		Store( archive );
	} else {
		Load( archive );
	}
}

void CDocumentParams::Store( Twk::CArchive& archive ) const
{
	TWK_ASSERT( SkewAngles != nullptr );
	archive.SerializeVersion( CurrentVersion );
	archive << attributes << static_cast<int32_t>( PageSize.cx ) << static_cast<int32_t>( PageSize.cy );
	archive << static_cast<int32_t>( PageResolution ) << static_cast<int32_t>( WorkingResolution );
	SkewAngles->Serialize( archive );
	archive << static_cast<int32_t>( AuxiliaryFiles.size() );
	for( const auto& [name, fileName] : AuxiliaryFiles ) {
		archive << name << fileName;
	}
	archive << CreatingSoftware << static_cast<int32_t>( BinarizationThreshold );
}

void CDocumentParams::Load( Twk::CArchive& archive )
{
	// The layout depends on the version. Version 0 has no working resolution, so the page
	// resolution stands in for it; versions 0 and 1 have an evidence word before the skew record;
	// the software name comes with version 3 and the threshold with version 4. A version 2 record
	// therefore loads with an empty software name and threshold -1.
	const int version = archive.SerializeVersion( CurrentVersion );
	uint32_t loadedAttributes = 0;
	int32_t width = 0;
	int32_t height = 0;
	int32_t resolution = 0;
	archive >> loadedAttributes >> width >> height >> resolution;
	int32_t workingResolution = resolution;
	if( version >= 1 ) {
		archive >> workingResolution;
	}
	int32_t oldSkewAttributes = 0;
	if( version <= 1 ) {
		archive >> oldSkewAttributes;
	}
	const Twk::CPtr<CSkewAngles> skew( new CSkewAngles );
	skew->Serialize( archive );
	if( version <= 1 ) {
		// The evidence word of these versions lies beside the skew record.
		skew->SetAttributes( ~0u, static_cast<uint32_t>( oldSkewAttributes ) );
	}
	// An angle needs the evidence it was found by, and a main angle its list:
	// the skew record must be one that can be stored again (a version-0 skew
	// record inside a newer parameters record has no evidence word).
	Twk::CArray<Twk::rational> angles;
	skew->GetAngles( angles );
	const bool holdsAngle = !angles.empty() || skew->GetAngle().Numerator() != 0;
	if( ( holdsAngle && ( skew->GetAttributes() & SkewEvidenceBits ) == 0 ) || ( angles.empty() && skew->GetAngle().Numerator() != 0 ) ) {
		archive.ThrowBadArchive();
	}
	int32_t count = 0;
	archive >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// Each record holds two strings of at least one byte each.
	archive.CheckCount( static_cast<uint64_t>( count ), 2 );
	CAuxiliaryFileMap files;
	// Holds folded names for the duplicate check only; the map keeps the spelling read. "a.aux"
	// and "A.AUX" fold alike, so the second is refused.
	std::set<Twk::CUnicodeString> fileNames;
	for( int32_t i = 0; i < count; i++ ) {
		Twk::CUnicodeString name;
		Twk::CUnicodeString fileName;
		archive >> name >> fileName;
		// Names come from a file: a name that could reach outside the folder,
		// or one given twice, is damage.
		if( name.IsEmpty() || !IsUsableAuxiliaryFileName( fileName ) || !fileNames.insert( FoldedFileName( fileName ) ).second
			|| !files.emplace( std::move( name ), std::move( fileName ) ).second ) {
			archive.ThrowBadArchive();
		}
	}
	Twk::CUnicodeString software;
	if( version >= 3 ) {
		archive >> software;
	}
	int32_t threshold = -1;
	if( version >= 4 ) {
		archive >> threshold;
	}
	attributes = loadedAttributes;
	PageSize = Twk::CSize( width, height );
	PageResolution = resolution;
	WorkingResolution = workingResolution;
	BinarizationThreshold = threshold;
	SkewAngles = skew;
	AuxiliaryFiles = std::move( files );
	CreatingSoftware = std::move( software );
}

Twk::CPtr<CDocumentParams> CDocumentParams::Clone() const
{
	// The copy passes through Load, so a record that Load refuses cannot be cloned. Writing leaves
	// the position at the end, hence the flush and the seek before reading.
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		Store( archive );
		archive.Flush();
	}
	file.SeekToBegin();
	Twk::CPtr<CDocumentParams> copy( new CDocumentParams );
	Twk::CArchive archive( file, Twk::CArchive::load );
	copy->Load( archive );
	return copy;
}

void CDocumentParams::TakeChanges( const CDocumentParams& baseline, const CDocumentParams& own )
{
	// A bit that differs from the baseline is taken from own, the others stay. With baseline 0110,
	// own 0011 and 1100 stored here, the changed bits are 0101 and the result is 1001.
	const uint32_t changedBits = own.attributes ^ baseline.attributes;
	attributes = ( attributes & ~changedBits ) | ( own.attributes & changedBits );
	if( own.PageSize != baseline.PageSize ) {
		PageSize = own.PageSize;
	}
	if( own.PageResolution != baseline.PageResolution ) {
		PageResolution = own.PageResolution;
	}
	if( own.WorkingResolution != baseline.WorkingResolution ) {
		WorkingResolution = own.WorkingResolution;
	}
	if( own.BinarizationThreshold != baseline.BinarizationThreshold ) {
		BinarizationThreshold = own.BinarizationThreshold;
	}
	if( !Twk::AreObjectsEqual( *own.SkewAngles, *baseline.SkewAngles ) ) {
		// The pointer is taken, not a copy, so both records share one skew object from here on.
		SkewAngles = own.SkewAngles;
	}
	if( own.CreatingSoftware != baseline.CreatingSoftware ) {
		CreatingSoftware = own.CreatingSoftware;
	}
	for( const auto& [name, fileName] : baseline.AuxiliaryFiles ) {
		if( own.AuxiliaryFiles.count( name ) == 0 ) {
			AuxiliaryFiles.erase( name );
		}
	}
	// An entry that own left as it was is not written, so its removal or replacement in this
	// record by someone else stands.
	for( const auto& [name, fileName] : own.AuxiliaryFiles ) {
		const auto before = baseline.AuxiliaryFiles.find( name );
		if( before == baseline.AuxiliaryFiles.end() || before->second != fileName ) {
			AuxiliaryFiles[name] = fileName;
		}
	}
}

// CDocumentCoordinateConverters

void CDocumentCoordinateConverters::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		TWK_ASSERT( SourceConverter != nullptr && PageChain != nullptr );
		// The word is set anew from the pointer at each store, so bit 0 agrees with whether a
		// third converter follows.
		SetAttributes( ~0u, PreviewConverter != nullptr ? 1 : 0 );
		archive.SerializeVersion( CurrentVersion );
		archive << attributes;
		archive.WriteObject( SourceConverter.Ptr() );
		archive.WriteObject( PageChain.Ptr() );
		if( PreviewConverter != nullptr ) {
			archive.WriteObject( PreviewConverter.Ptr() );
		}
		return;
	}
	archive.SerializeVersion( CurrentVersion );
	uint32_t word = 0;
	archive >> word;
	// A missing converter, or an object of another kind, is damage.
	const auto readConverter = [&archive] {
		Twk::CPtr<ICoordinatesConverter> converter = archive.ReadObjectAs<ICoordinatesConverter>();
		if( converter == nullptr ) {
			archive.ThrowBadArchive();
		}
		return converter;
	};
	Twk::CPtr<ICoordinatesConverter> source = readConverter();
	Twk::CPtr<ICoordinatesConverter> chain = readConverter();
	Twk::CPtr<ICoordinatesConverter> preview;
	if( ( word & 1 ) != 0 ) {
		preview = readConverter();
	}
	attributes = word;
	SourceConverter = std::move( source );
	PageChain = std::move( chain );
	PreviewConverter = std::move( preview );
}

} // namespace Image
