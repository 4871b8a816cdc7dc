/*
 * Decides between two classes with a support vector machine with an RBF kernel, whose model comes
 * from a text file or an archive record. Both ways of loading fill a separate CModel and move it
 * into model at the end, so a failed read keeps the previous one. To classify, the features are
 * normalized, compared with each support vector and summed up by CalculateDecision, on whose sign
 * Classify and GetProbability rest.
 */
#include "image/models/SvmBinaryClassifier.h"

#include "image/models/TextFileParametersReader.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <cmath>
#include <utility>

namespace Image {

namespace {

constexpr int CurrentTextVersion = 1;
constexpr int CurrentRecordVersion = 1;

// The support vectors and their coefficients of a text model: "NOfSV" = m,
// m lines of an ordinal and one value per feature, m lines of an ordinal and
// a coefficient.
bool ReadTextSupportVectors( CTextFileParametersReader& reader, int featureCount, Twk::CArray<Twk::CArray<double>>& vectors,
	Twk::CArray<double>& coefficients )
{
	int count = 0;
	// Each vector needs a line of its own, so a count above the lines left is refused before the
	// loop starts.
	if( !reader.ReadIntValue( u"NOfSV", count ) || count < 1 || count > reader.LinesLeft() ) {
		return false;
	}
	Twk::CArray<Twk::CUnicodeString> tokens;
	for( int ordinal = 1; ordinal <= count; ordinal++ ) {
		// The ordinal takes the first token, so a model of 3 features has 4 tokens in a line and
		// the values start at token 1.
		if( !ReadTextRecord( reader, ordinal, featureCount + 1, tokens ) ) {
			return false;
		}
		Twk::CArray<double> vector( static_cast<size_t>( featureCount ) );
		for( int j = 0; j < featureCount; j++ ) {
			if( !CTextFileParametersReader::ToDouble( tokens[static_cast<size_t>( j + 1 )], vector[static_cast<size_t>( j )] ) ) {
				return false;
			}
		}
		vectors.push_back( std::move( vector ) );
	}
	coefficients.assign( static_cast<size_t>( count ), 0.0 );
	for( int ordinal = 1; ordinal <= count; ordinal++ ) {
		// Ordinals start again from 1 for the coefficients, and ordinal 1 fills element 0.
		// tokens[1] is looked at only once the record has been read with its two tokens.
		if( !ReadTextRecord( reader, ordinal, 2, tokens )
			|| !CTextFileParametersReader::ToDouble( tokens[1], coefficients[static_cast<size_t>( ordinal - 1 )] ) )
		{
			return false;
		}
	}
	return true;
}

} // namespace

void CSvmBinaryClassifier::LoadTextModel( const Twk::CUnicodeString& fileName )
{
	CTextFileParametersReader reader( fileName );
	ReadTextModelHead( reader, u"DataType=BinarySvmModel", CurrentTextVersion );
	// The new model is taken only when the whole file is good.
	CModel loaded;
	Twk::CUnicodeString kernel;
	// The && chain follows the order of the file and stops at the first failure. The features have
	// to be read first, as their count sets the length of the support vector lines.
	const bool good = loaded.Features.ReadText( reader ) && reader.ReadNextLine( kernel ) && kernel == u"KernelType=RBF"
		&& reader.ReadDoubleValue( u"KernelGamma", loaded.Gamma ) && reader.ReadDoubleValue( u"Bias", loaded.Bias )
		&& ReadTextSupportVectors( reader, loaded.Features.Count(), loaded.SupportVectors, loaded.Coefficients );
	if( !good ) {
		Twk::GenerateBadArchive( fileName );
	}
	model = std::move( loaded );
}

void CSvmBinaryClassifier::GetFeatureIds( Twk::CArray<int>& ids ) const
{
	model.Features.GetIds( ids );
}

double CSvmBinaryClassifier::CalculateDecision( const Twk::CArray<CClassifierFeature>& features ) const
{
	Twk::CArray<double> x;
	model.Features.Normalize( features, "SVM classifier warning: extra feature in feature vector, id = %i\n", x );
	TWK_ASSERT( model.SupportVectors.size() == model.Coefficients.size() );
	double sum = 0;
	for( size_t i = 0; i < model.SupportVectors.size(); i++ ) {
		const Twk::CArray<double>& vector = model.SupportVectors[i];
		TWK_ASSERT( vector.size() == x.size() );
		double squaredDistance = 0;
		for( size_t j = 0; j < x.size(); j++ ) {
			const double d = x[j] - vector[j];
			squaredDistance += d * d;
		}
		// The closer a support vector is to x, the more of its coefficient counts; an equal one
		// adds it in full. With Gamma 0.5 and a squared distance of 4 the factor is exp(-2), about
		// 0.135, so a coefficient of 2 adds about 0.27.
		sum += std::exp( -model.Gamma * squaredDistance ) * model.Coefficients[i];
	}
	return sum - model.Bias;
}

int CSvmBinaryClassifier::Classify( const Twk::CArray<CClassifierFeature>& features ) const
{
	// A decision of exactly 0 belongs to class -1.
	return CalculateDecision( features ) > 0 ? 1 : -1;
}

double CSvmBinaryClassifier::GetProbability( const Twk::CArray<CClassifierFeature>& features ) const
{
	// Just 1 or 0 by class; the distance from the border is not reflected.
	return Classify( features ) == 1 ? 1.0 : 0.0;
}

void CSvmBinaryClassifier::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentRecordVersion );
	if( archive.IsStoring() ) {
		model.Features.Serialize( archive );
		// The table after the features pairs each id with its index, which is the position of that
		// feature's value in every support vector. The reading branch below must follow this
		// layout field by field.
		const Twk::CArray<CFeatureNormalization>& features = model.Features.InIndexOrder();
		archive << static_cast<int32_t>( features.size() );
		for( size_t i = 0; i < features.size(); i++ ) {
			archive << static_cast<int32_t>( features[i].Id ) << static_cast<int32_t>( i );
		}
		archive << static_cast<int32_t>( model.SupportVectors.size() );
		for( const Twk::CArray<double>& vector : model.SupportVectors ) {
			archive << static_cast<int32_t>( vector.size() );
			for( const double value : vector ) {
				archive << value;
			}
		}
		archive << static_cast<int32_t>( model.Coefficients.size() );
		for( const double value : model.Coefficients ) {
			archive << value;
		}
		archive << model.Bias << model.Gamma;
		return;
	}
	// A record that contradicts itself is a bad archive here, not a fault of
	// the first Classify.
	CClassifierFeatures stored;
	stored.Serialize( archive );
	const int featureCount = stored.Count();
	if( ReadArchiveCount( archive, 2 * sizeof( int32_t ) ) != featureCount ) {
		archive.ThrowBadArchive();
	}
	// The stored features in the order of their indexes.
	Twk::CArray<int> order( static_cast<size_t>( featureCount ), -1 );
	for( int i = 0; i < featureCount; i++ ) {
		int32_t id = 0;
		int32_t index = 0;
		archive >> id >> index;
		const int position = stored.IndexOf( id );
		// Refuses an unknown id, an index out of range and an index given twice. As there are as
		// many pairs as slots, passing this check for every pair fills the whole order. If ids 7
		// and 9 are stored at 0 and 1, the pairs (7, 1) and (9, 0) give the order 1, 0, so 9 comes
		// first.
		if( position < 0 || index < 0 || index >= featureCount || order[static_cast<size_t>( index )] >= 0 ) {
			archive.ThrowBadArchive();
		}
		order[static_cast<size_t>( index )] = position;
	}
	CModel loaded;
	for( const int position : order ) {
		// Every index was set once; an id given for two indexes is refused here.
		if( !loaded.Features.Add( stored[position] ) ) {
			archive.ThrowBadArchive();
		}
	}
	// A vector takes up at least its own 32-bit count, hence the entry size passed here.
	const int vectorCount = ReadArchiveCount( archive, sizeof( int32_t ) );
	loaded.SupportVectors.reserve( static_cast<size_t>( vectorCount ) );
	for( int i = 0; i < vectorCount; i++ ) {
		if( ReadArchiveCount( archive, sizeof( double ) ) != featureCount ) {
			archive.ThrowBadArchive();
		}
		Twk::CArray<double> vector( static_cast<size_t>( featureCount ) );
		for( double& value : vector ) {
			value = ReadFiniteDouble( archive );
		}
		loaded.SupportVectors.push_back( std::move( vector ) );
	}
	// CalculateDecision pairs vectors and coefficients by position, so the two counts must agree.
	if( ReadArchiveCount( archive, sizeof( double ) ) != vectorCount ) {
		archive.ThrowBadArchive();
	}
	loaded.Coefficients.resize( static_cast<size_t>( vectorCount ) );
	for( double& value : loaded.Coefficients ) {
		value = ReadFiniteDouble( archive );
	}
	// The record holds Bias before Gamma, the reverse of the text file.
	loaded.Bias = ReadFiniteDouble( archive );
	loaded.Gamma = ReadFiniteDouble( archive );
	model = std::move( loaded );
}

// The registered name differs from the C++ class name; lookups by name need this one.
TWK_REGISTER_CLASS( CSvmBinaryClassifier, u"Image.SvmClassifier" );

} // namespace Image
