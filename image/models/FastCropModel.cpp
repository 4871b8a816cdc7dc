/*
 * Reads and writes the fast-crop model as one flat record, with the same code for both directions.
 * The sequence of calls is the file format: no call names its field, so moving, adding or dropping
 * one shifts all that follow. Version numbers open each block and some nested ones, and the
 * classic models are stored in place among the plain values.
 */
#include "image/models/FastCropModel.h"

#include "framework/Archive.h"

#include <limits>

namespace Image::FastCrop {

namespace {

constexpr int CurrentVersion = 0;

// The blocks of the corner network, one stored table each.
constexpr std::array<size_t, 9> CornerTables{ 288, 32, 9216, 32, 9216, 32, 1024, 32, 32 };

template<class T>
void SerializeValues( Twk::CArchive& archive, T* values, size_t count )
{
	for( size_t i = 0; i < count; i++ ) {
		archive.Serialize( values[i] );
	}
}

} // namespace

CQuadrangleFinderSettings::CQuadrangleFinderSettings()
{
	// Even entries are minimums and odd ones maximums. The lowest value is the negated max(), as
	// min() of a double is its smallest positive normal value.
	for( size_t i = 0; i < GeometryLimits.size(); i += 2 ) {
		GeometryLimits[i] = -std::numeric_limits<double>::max();
		GeometryLimits[i + 1] = std::numeric_limits<double>::max();
	}
}

void CFastCropModel::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentVersion );

	// The line settings come first in the stream, though the class declares the preprocessing ones
	// before them.
	CLineFinderSettings& lines = Lines;
	archive.SerializeVersion( CurrentVersion );
	archive.Serialize( lines.MaximaPerSide );
	archive.Serialize( lines.PatchRadius );
	archive.Serialize( lines.SideFraction );
	Orlix::SerializeModel( archive, lines.LineClassifier );
	archive.Serialize( lines.SimilarLineDistance );

	CPreprocessingSettings& preprocessing = Preprocessing;
	archive.SerializeVersion( CurrentVersion );
	archive.Serialize( preprocessing.ChannelDeviationPercent );
	archive.Serialize( preprocessing.WorkingSizeLog2 );
	archive.Serialize( preprocessing.MedianPasses );
	archive.Serialize( preprocessing.EdgeMagnitudeThreshold );
	archive.Serialize( preprocessing.EdgeSupportThreshold );
	archive.Serialize( preprocessing.EdgeOutputOffset );

	CQuadrangleFinderSettings& quadrangles = Quadrangles;
	archive.SerializeVersion( CurrentVersion );
	archive.Serialize( quadrangles.MaxQuadrangles );
	archive.Serialize( quadrangles.MinSeparationFactor );
	// The limits carry a version of their own inside the quadrangle block, as do the patch extents
	// and the corner network below.
	archive.SerializeVersion( CurrentVersion );
	SerializeValues( archive, quadrangles.GeometryLimits.data(), quadrangles.GeometryLimits.size() );
	Orlix::SerializeModel( archive, quadrangles.FirstLevelClassifier );
	archive.Serialize( quadrangles.FirstLevelThreshold );
	archive.Serialize( quadrangles.FirstSuppressionDistance );
	archive.Serialize( quadrangles.FirstSuppressionCount );
	archive.SerializeVersion( CurrentVersion );
	archive.Serialize( quadrangles.PatchInnerExtent );
	archive.Serialize( quadrangles.PatchOuterExtent );
	archive.SerializeVersion( CurrentVersion );
	// Nine tables, then the last bias as a value of its own.
	quadrangles.CornerNetwork.resize( CQuadrangleFinderSettings::CornerNetworkSize );
	// Taken after the resize, which may move the floats. The tables add up to 19904, so the
	// pointer ends on the last element of 19905, which the single value after the loop covers.
	float* table = quadrangles.CornerNetwork.data();
	for( const size_t size : CornerTables ) {
		SerializeValues( archive, table, size );
		table += size;
	}
	SerializeValues( archive, table, 1 );
	Orlix::SerializeModel( archive, quadrangles.SecondLevelClassifier );
	archive.Serialize( quadrangles.SecondLevelThreshold );
	archive.Serialize( quadrangles.SecondSuppressionDistance );

	CFalsePositiveRecord& falsePositive = FalsePositive;
	archive.SerializeVersion( CurrentVersion );
	Orlix::SerializeModel( archive, falsePositive.Classifier );
	archive.Serialize( falsePositive.Threshold );
	Orlix::SerializeModel( archive, falsePositive.SecondClassifier );
	archive.Serialize( falsePositive.SecondThreshold );
}

} // namespace Image::FastCrop
