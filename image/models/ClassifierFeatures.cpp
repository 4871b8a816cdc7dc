/*
 * Keeps a model's feature normalizations in an array, with a map from feature id to array
 * position, and turns sparse feature vectors into dense normalized ones. Text and archive loading
 * both pass every feature through Add, which keeps the array and the map in step and refuses
 * values that Normalize could not divide by. The free functions read and write the pieces shared
 * by the model formats, checking counts, ordinals and numbers as they are read.
 */
#include "image/models/ClassifierFeatures.h"

#include "image/models/TextFileParametersReader.h"

#include "framework/Archive.h"
#include "framework/Trace.h"

#include <charconv>
#include <cmath>

namespace Image {

int CClassifierFeatures::IndexOf( int id ) const
{
	const auto found = indexes.find( id );
	return found == indexes.end() ? -1 : found->second;
}

void CClassifierFeatures::GetIds( Twk::CArray<int>& ids ) const
{
	ids.clear();
	ids.reserve( features.size() );
	for( const CFeatureNormalization& feature : features ) {
		ids.push_back( feature.Id );
	}
}

bool CClassifierFeatures::Add( const CFeatureNormalization& feature )
{
	// The finite test comes before the scale comparison because a NaN scale would not compare as
	// below MinScale. The lower bound keeps Normalize from dividing by zero.
	if( feature.Id < 1 || !std::isfinite( feature.Shift ) || !std::isfinite( feature.Scale ) || feature.Scale < MinScale ) {
		return false;
	}
	// Count() is taken before push_back, so it is the position the feature is about to get. A
	// repeated id fails here with the array and the map both unchanged.
	if( !indexes.emplace( feature.Id, Count() ).second ) {
		return false;
	}
	features.push_back( feature );
	return true;
}

void CClassifierFeatures::Normalize( const Twk::CArray<CClassifierFeature>& vector, const char* extraFeatureWarning,
	Twk::CArray<double>& values ) const
{
	TWK_ASSERT( !features.empty() );
	values.assign( features.size(), 0.0 );
	// Marks the features already set; a value of 0 could not tell, since it is also a valid
	// normalized result.
	Twk::CArray<char> seen( features.size(), 0 );
	size_t setCount = 0;
	for( const CClassifierFeature& entry : vector ) {
		const int index = IndexOf( entry.Id );
		if( index < 0 ) {
			Twk::Trace( extraFeatureWarning, entry.Id );
			continue;
		}
		const size_t i = static_cast<size_t>( index );
		if( seen[i] != 0 ) {
			TWK_INTERNAL_ERROR( "a feature id given twice" );
		}
		seen[i] = 1;
		setCount++;
		// With Shift 4 and Scale 3 a value of 10 becomes (10 - 4) / 3 = 2.
		values[i] = ( entry.Value - features[i].Shift ) / features[i].Scale;
	}
	// Repeated ids have been stopped above, so equal counts mean that each model feature was set
	// exactly once.
	if( setCount != features.size() ) {
		TWK_INTERNAL_ERROR( "a feature of the model is missing from the vector" );
	}
}

bool CClassifierFeatures::ReadText( CTextFileParametersReader& reader )
{
	// The old features go first, and a failure below leaves those read so far. A caller that must
	// keep its model on failure reads into a separate object, as LoadTextModel does.
	features.clear();
	indexes.clear();
	int count = 0;
	if( !reader.ReadIntValue( u"FeaturesCount", count ) || count < 1 || count > reader.LinesLeft() ) {
		return false;
	}
	Twk::CArray<Twk::CUnicodeString> tokens;
	for( int ordinal = 1; ordinal <= count; ordinal++ ) {
		CFeatureNormalization feature;
		if( !ReadTextRecord( reader, ordinal, 4, tokens ) || !CTextFileParametersReader::ToInt( tokens[1], feature.Id )
			|| !CTextFileParametersReader::ToDouble( tokens[2], feature.Shift )
			|| !CTextFileParametersReader::ToDouble( tokens[3], feature.Scale ) || !Add( feature ) )
		{
			return false;
		}
	}
	return true;
}

void CClassifierFeatures::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( features.size() );
		for( const CFeatureNormalization& feature : features ) {
			archive << static_cast<int32_t>( feature.Id ) << feature.Shift << feature.Scale;
		}
		return;
	}
	features.clear();
	indexes.clear();
	// A stored feature takes 4 + 2 * 8 = 20 bytes, which limits the count by the bytes left.
	const int count = ReadArchiveCount( archive, sizeof( int32_t ) + 2 * sizeof( double ) );
	if( count < 1 ) {
		archive.ThrowBadArchive();
	}
	for( int i = 0; i < count; i++ ) {
		CFeatureNormalization feature;
		int32_t id = 0;
		archive >> id;
		feature.Id = id;
		feature.Shift = ReadFiniteDouble( archive );
		feature.Scale = ReadFiniteDouble( archive );
		if( !Add( feature ) ) {
			archive.ThrowBadArchive();
		}
	}
}

void ReadTextModelHead( CTextFileParametersReader& reader, const Twk::CUnicodeString& header, int currentVersion )
{
	Twk::CUnicodeString line;
	int version = 0;
	// The header must be the first line the reader gives and match exactly; a wrong header is
	// reported as a bad archive before any version is looked at.
	if( !reader.ReadNextLine( line ) || line != header || !reader.ReadIntValue( u"Version", version ) ) {
		Twk::GenerateBadArchive( reader.FileName() );
	}
	if( version > currentVersion ) {
		Twk::GenerateBadArchiveVersion( reader.FileName() );
	}
}

bool ReadTextRecord( CTextFileParametersReader& reader, int ordinal, int count, Twk::CArray<Twk::CUnicodeString>& tokens )
{
	Twk::CUnicodeString line;
	if( !reader.ReadNextLine( line ) ) {
		return false;
	}
	CTextFileParametersReader::SplitLine( line, tokens );
	int read = 0;
	// The token count is compared first, so tokens[0] is read only when the line has the expected
	// tokens. The ordinal test catches lost, repeated or swapped lines.
	return static_cast<int>( tokens.size() ) == count && CTextFileParametersReader::ToInt( tokens[0], read ) && read == ordinal;
}

int ReadArchiveCount( Twk::CArchive& archive, size_t itemSize )
{
	int32_t count = 0;
	archive >> count;
	// Must come before the cast below, which would turn -1 into a huge unsigned count.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( count ), itemSize );
	return count;
}

double ReadFiniteDouble( Twk::CArchive& archive )
{
	double value = 0;
	archive >> value;
	if( !std::isfinite( value ) ) {
		archive.ThrowBadArchive();
	}
	return value;
}

std::string FormatTextNumber( double value )
{
	// The shortest exact form of a double takes at most 24 characters, so the buffer suffices.
	// to_chars adds no terminating zero, hence the string is built from the end pointer.
	char buffer[32];
	const auto result = std::to_chars( buffer, buffer + sizeof( buffer ), value );
	return std::string( buffer, result.ptr );
}

void WriteTextModelHead( std::string& text, const char* header, int version )
{
	text += header;
	text += "\nVersion = " + std::to_string( version ) + "\n";
}

void WriteTextFeatures( std::string& text, const Twk::CArray<CFeatureNormalization>& features )
{
	text += "FeaturesCount = " + std::to_string( features.size() ) + "\n";
	text += "// ordinal, id, shift, scale\n";
	for( size_t i = 0; i < features.size(); i++ ) {
		const CFeatureNormalization& feature = features[i];
		text += std::to_string( i + 1 ) + ", " + std::to_string( feature.Id ) + ", " + FormatTextNumber( feature.Shift ) + ", "
			+ FormatTextNumber( feature.Scale ) + "\n";
	}
}

} // namespace Image
