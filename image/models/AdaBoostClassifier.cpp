/*
 * Scores feature vectors with a list of weighted weak classifiers and turns the score into a class
 * or a probability. A model comes from a text file or an archive record; either way it is read
 * into a local CModel, checked and indexed by BuildIndexes, and only then moved over the held one,
 * so a failed load changes nothing. BuildIndexes turns feature ids into positions in the
 * normalized vector, and CalculateScore walks those positions in step with the weak list.
 */
#include "image/models/AdaBoostClassifier.h"

#include "image/models/TextFileParametersReader.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <cmath>
#include <utility>

namespace Image {

namespace {

constexpr int CurrentTextVersion = 1;
constexpr int CurrentRecordVersion = 1;
// Beyond these scores the probability is exactly 1 or 0.
constexpr double ProbabilityScoreLimit = 15;

// The weak lines of a text model, in the shape of T.
bool ReadWeakLine( CTextFileParametersReader& reader, int ordinal, Twk::CArray<Twk::CUnicodeString>& tokens,
	COneFeatureWeakClassifier& weak )
{
	// The tokens are ordinal, weight, feature id, threshold and polarity; ReadTextRecord checks
	// the ordinal. The archive record keeps another order, with the weight last.
	return ReadTextRecord( reader, ordinal, 5, tokens ) && CTextFileParametersReader::ToDouble( tokens[1], weak.Weight )
		&& CTextFileParametersReader::ToInt( tokens[2], weak.FeatureId )
		&& CTextFileParametersReader::ToDouble( tokens[3], weak.Threshold ) && CTextFileParametersReader::ToInt( tokens[4], weak.Polarity );
}

bool ReadWeakLine( CTextFileParametersReader& reader, int ordinal, Twk::CArray<Twk::CUnicodeString>& tokens,
	CTwoFeaturesWeakClassifier& weak )
{
	return ReadTextRecord( reader, ordinal, 7, tokens ) && CTextFileParametersReader::ToDouble( tokens[1], weak.Weight )
		&& CTextFileParametersReader::ToInt( tokens[2], weak.FeatureId1 ) && CTextFileParametersReader::ToInt( tokens[3], weak.FeatureId2 )
		&& CTextFileParametersReader::ToDouble( tokens[4], weak.Bias ) && CTextFileParametersReader::ToDouble( tokens[5], weak.Coefficient1 )
		&& CTextFileParametersReader::ToDouble( tokens[6], weak.Coefficient2 );
}

template<class T>
bool ReadWeakList( CTextFileParametersReader& reader, Twk::CArray<T>& list )
{
	int count = 0;
	// Each weak classifier takes a line of its own, so a count above the lines left is refused
	// before reserve asks for memory on the word of a damaged file.
	if( !reader.ReadIntValue( u"WeakClassifiersCount", count ) || count < 1 || count > reader.LinesLeft() ) {
		return false;
	}
	list.clear();
	list.reserve( static_cast<size_t>( count ) );
	Twk::CArray<Twk::CUnicodeString> tokens;
	for( int ordinal = 1; ordinal <= count; ordinal++ ) {
		T weak;
		if( !ReadWeakLine( reader, ordinal, tokens, weak ) ) {
			return false;
		}
		list.push_back( weak );
	}
	return true;
}

void SerializeWeak( Twk::CArchive& archive, COneFeatureWeakClassifier& weak )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( weak.FeatureId ) << weak.Threshold << static_cast<int32_t>( weak.Polarity ) << weak.Weight;
		return;
	}
	int32_t id = 0;
	int32_t polarity = 0;
	archive >> id;
	weak.FeatureId = id;
	weak.Threshold = ReadFiniteDouble( archive );
	archive >> polarity;
	weak.Polarity = polarity;
	// A NaN weight would pass the test for a negative weight in BuildIndexes, so it has to be
	// stopped while reading.
	weak.Weight = ReadFiniteDouble( archive );
}

void SerializeWeak( Twk::CArchive& archive, CTwoFeaturesWeakClassifier& weak )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( weak.FeatureId1 ) << static_cast<int32_t>( weak.FeatureId2 ) << weak.Bias << weak.Coefficient1
				<< weak.Coefficient2 << weak.Weight;
		return;
	}
	int32_t id1 = 0;
	int32_t id2 = 0;
	archive >> id1 >> id2;
	weak.FeatureId1 = id1;
	weak.FeatureId2 = id2;
	weak.Bias = ReadFiniteDouble( archive );
	weak.Coefficient1 = ReadFiniteDouble( archive );
	weak.Coefficient2 = ReadFiniteDouble( archive );
	weak.Weight = ReadFiniteDouble( archive );
}

// An int32 count and the items; the smallest stored item is itemSize bytes.
template<class T>
void SerializeWeakList( Twk::CArchive& archive, Twk::CArray<T>& list, size_t itemSize )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( list.size() );
	} else {
		// Loading makes default items first, which the loop shared with storing then fills in
		// place.
		list.assign( static_cast<size_t>( ReadArchiveCount( archive, itemSize ) ), T() );
	}
	for( T& weak : list ) {
		SerializeWeak( archive, weak );
	}
}

} // namespace

bool CAdaBoostClassifier::CModel::BuildIndexes()
{
	WeakFeatureIndexes.clear();
	auto addIndex = [this]( int id ) {
		const int index = Features.IndexOf( id );
		// The index is appended even when it is -1, but the model is then refused and dropped by
		// both loaders. With features 3 and 7 declared in that order, a two-features classifier on
		// ids 7 and 3 appends 1 and 0.
		WeakFeatureIndexes.push_back( index );
		return index >= 0;
	};
	switch( Type ) {
		case MT_Empty:
			// A model has features only when it has a type.
			return false;
		case MT_OneFeature:
			for( const COneFeatureWeakClassifier& weak : OneFeature ) {
				if( !addIndex( weak.FeatureId ) || weak.Weight < 0 || ( weak.Polarity != 1 && weak.Polarity != -1 ) ) {
					return false;
				}
			}
			return true;
		case MT_TwoFeatures:
			for( const CTwoFeaturesWeakClassifier& weak : TwoFeatures ) {
				if( !addIndex( weak.FeatureId1 ) || !addIndex( weak.FeatureId2 ) || weak.Weight < 0 ) {
					return false;
				}
			}
			return true;
	}
	return false;
}

void CAdaBoostClassifier::LoadTextModel( const Twk::CUnicodeString& fileName )
{
	CTextFileParametersReader reader( fileName );
	ReadTextModelHead( reader, u"DataType=AdaBoostModel", CurrentTextVersion );
	// The new model is taken only when the whole file is good; it carries over
	// the list of the type that the file does not hold.
	CModel loaded;
	// ReadWeakList clears the list it reads, so only the copy of the other list survives a good
	// load.
	loaded.OneFeature = model.OneFeature;
	loaded.TwoFeatures = model.TwoFeatures;
	Twk::CUnicodeString type;
	bool good = loaded.Features.ReadText( reader ) && reader.ReadStringValue( u"ModelType", type );
	if( good && type == u"OneFeature" ) {
		loaded.Type = MT_OneFeature;
		good = ReadWeakList( reader, loaded.OneFeature );
	} else if( good && type == u"TwoFeatures" ) {
		loaded.Type = MT_TwoFeatures;
		good = ReadWeakList( reader, loaded.TwoFeatures );
	} else {
		good = false;
	}
	if( !good || !loaded.BuildIndexes() ) {
		Twk::GenerateBadArchive( fileName );
	}
	model = std::move( loaded );
}

void CAdaBoostClassifier::GetFeatureIds( Twk::CArray<int>& ids ) const
{
	model.Features.GetIds( ids );
}

double CAdaBoostClassifier::CalculateScore( const Twk::CArray<CClassifierFeature>& features ) const
{
	TWK_ASSERT( model.Type == MT_OneFeature || model.Type == MT_TwoFeatures );
	Twk::CArray<double> x;
	// Normalize fills x in feature index order, the order WeakFeatureIndexes refers to, and raises
	// an error for a missing or repeated feature, so no value stays at its initial zero by
	// omission.
	model.Features.Normalize( features, "Adaboost classifier warning: extra feature in feature vector, id = %i\n", x );
	const int* index = model.WeakFeatureIndexes.data();
	double score = 0;
	if( model.Type == MT_OneFeature ) {
		for( const COneFeatureWeakClassifier& weak : model.OneFeature ) {
			const double value = x[static_cast<size_t>( *index++ )];
			// A value equal to the threshold counts as not above it. With Weight 0.5, Threshold 1
			// and Polarity -1, a value of 2 adds -0.5 and a value of 1 adds +0.5.
			score += weak.Weight * ( value > weak.Threshold ? weak.Polarity : -weak.Polarity );
		}
	} else {
		for( const CTwoFeaturesWeakClassifier& weak : model.TwoFeatures ) {
			const double x1 = x[static_cast<size_t>( index[0] )];
			const double x2 = x[static_cast<size_t>( index[1] )];
			index += 2;
			// With coefficients 2 and 1, bias -1, x1 = 0.5 and x2 = -0.25 the sum is 1 - 1 - 0.25
			// = -0.25, so the weight is subtracted. Regrouping the additions could change the
			// rounding and flip a vote close to 0.
			score += weak.Weight * ( ( ( x1 * weak.Coefficient1 + weak.Bias ) + x2 * weak.Coefficient2 ) >= 0 ? 1 : -1 );
		}
	}
	return score;
}

int CAdaBoostClassifier::Classify( const Twk::CArray<CClassifierFeature>& features ) const
{
	// A score of exactly 0 goes to +1; GetProbability gives 0.5 for it.
	return CalculateScore( features ) >= 0 ? 1 : -1;
}

double CAdaBoostClassifier::GetProbability( const Twk::CArray<CClassifierFeature>& features ) const
{
	const double score = CalculateScore( features );
	if( score > ProbabilityScoreLimit ) {
		return 1.0;
	}
	if( score < -ProbabilityScoreLimit ) {
		return 0.0;
	}
	const double e = std::exp( score );
	// Equals 1 / (1 + exp(-2 * score)): a score of 0 gives 0.5, a score of 1 about 2.718 / (0.368
	// + 2.718) = 0.881. The limits above also keep exp from overflowing, which would leave
	// infinity divided by infinity.
	return e / ( 1 / e + e );
}

void CAdaBoostClassifier::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentRecordVersion );
	if( archive.IsStoring() ) {
		TWK_ASSERT( model.Type == MT_Empty || model.Type == MT_OneFeature || model.Type == MT_TwoFeatures );
		archive.WriteCompact( static_cast<uint64_t>( model.Type ) );
		model.Features.Serialize( archive );
		// Both lists are stored whatever the type is, two-features first, and loading has to
		// follow the same order. The item size matters only when loading, hence 0.
		SerializeWeakList( archive, model.TwoFeatures, 0 );
		SerializeWeakList( archive, model.OneFeature, 0 );
		return;
	}
	CModel loaded;
	loaded.Type = static_cast<TModelType>( archive.ReadCompact( MT_TwoFeatures ) );
	loaded.Features.Serialize( archive );
	// An item takes 2 * 4 + 4 * 8 = 40 bytes here and 2 * 4 + 2 * 8 = 24 in the next list. These
	// sizes bound the stored counts, so they must stay in step with the fields SerializeWeak
	// writes.
	SerializeWeakList( archive, loaded.TwoFeatures, 2 * sizeof( int32_t ) + 4 * sizeof( double ) );
	SerializeWeakList( archive, loaded.OneFeature, 2 * sizeof( int32_t ) + 2 * sizeof( double ) );
	if( !loaded.BuildIndexes() ) {
		archive.ThrowBadArchive();
	}
	model = std::move( loaded );
}

TWK_REGISTER_CLASS( CAdaBoostClassifier, u"Image.AdaBoostClassifier" );

} // namespace Image
