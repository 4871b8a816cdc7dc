// What the AdaBoost and the SVM classifiers share: the model's feature
// normalizations in index order with the index of each id, the dense
// normalized vector of a feature vector, the common head and feature lines of
// their text models, and the checked reading of their archive records.
#pragma once

#include "image/models/BinaryClassifier.h"

#include <string>
#include <unordered_map>

namespace Twk {
class CArchive;
}

namespace Image {

class CTextFileParametersReader;

class CClassifierFeatures {
public:
	// The smallest scale a feature may have.
	static constexpr double MinScale = 2.220446049250313e-16;

	int Count() const { return static_cast<int>( features.size() ); }
	bool IsEmpty() const { return features.empty(); }
	const CFeatureNormalization& operator[]( int index ) const { return features[static_cast<size_t>( index )]; }
	const Twk::CArray<CFeatureNormalization>& InIndexOrder() const { return features; }
	// The index of a feature id; -1 for an id the model does not have.
	int IndexOf( int id ) const;
	void GetIds( Twk::CArray<int>& ids ) const;

	// Appends a feature with the next index; false for an id below 1 or used
	// before, a scale below MinScale or a number that is not finite.
	[[nodiscard]] bool Add( const CFeatureNormalization& feature );

	// The normalized values of a feature vector in index order. An id the
	// model does not have is traced with extraFeatureWarning (a format of one
	// %i) and skipped; an id given twice, a model feature missing from the
	// vector and an empty model are internal errors.
	void Normalize( const Twk::CArray<CClassifierFeature>& vector, const char* extraFeatureWarning, Twk::CArray<double>& values ) const;

	// The features of a text model: "FeaturesCount" and that many lines of
	// ordinal, id, shift and scale. False on any fault.
	bool ReadText( CTextFileParametersReader& reader );
	// The archive record: an int32 count, then id, shift and scale each, in
	// index order. Loading raises the bad-archive error for no feature or a
	// feature that Add refuses.
	void Serialize( Twk::CArchive& archive );

private:
	Twk::CArray<CFeatureNormalization> features;
	std::unordered_map<int, int> indexes;
};

// Opens the head of a text model: the exact header line and "Version" at most
// currentVersion. ERR_BAD_ARCHIVE (or ERR_BAD_ARCHIVE_VERSION) with the file
// name otherwise.
void ReadTextModelHead( CTextFileParametersReader& reader, const Twk::CUnicodeString& header, int currentVersion );
// A record line of exactly count tokens whose first is the ordinal; false on
// any other line.
bool ReadTextRecord( CTextFileParametersReader& reader, int ordinal, int count, Twk::CArray<Twk::CUnicodeString>& tokens );

// Archive reading that a damaged record cannot fool: a count from 0 to what
// the bytes left can hold for items of at least itemSize bytes, and a finite
// double; the bad-archive error otherwise.
int ReadArchiveCount( Twk::CArchive& archive, size_t itemSize );
double ReadFiniteDouble( Twk::CArchive& archive );

// Text of the writers: the head lines and the feature lines of a text model.
void WriteTextModelHead( std::string& text, const char* header, int version );
void WriteTextFeatures( std::string& text, const Twk::CArray<CFeatureNormalization>& features );
// A number written so that it reads back exactly.
std::string FormatTextNumber( double value );

} // namespace Image
