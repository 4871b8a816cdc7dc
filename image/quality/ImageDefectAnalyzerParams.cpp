// "Image.ImageDefectAnalyzerParams". Record, version 0: the smallest
// signal-to-noise ratio and the largest noise level (doubles), the glare
// search's first threshold and most steps (int32), the glare area fraction
// (double); loaded without the setters' checks.
#include "image/quality/ImageDefectAnalyzer.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

namespace {

// Holds the five settings in plain fields. Each setter checks its argument before it assigns, so a
// refused value leaves the former one in place.
class CImageDefectAnalyzerParams : public IImageDefectAnalyzerParams {
public:
	double GetMinSignalToNoiseRatio() const override { return minSignalToNoiseRatio; }
	void SetMinSignalToNoiseRatio( double value ) override
	{
		// The bound itself is refused: 1.0 fails and 1.01 passes. NaN fails the comparison as
		// well.
		TWK_ASSERT( value > 1.0 );
		minSignalToNoiseRatio = value;
	}
	double GetMaxNoiseLevel() const override { return maxNoiseLevel; }
	void SetMaxNoiseLevel( double value ) override
	{
		TWK_ASSERT( value > 0 );
		maxNoiseLevel = value;
	}
	int32_t GetGlareBrightnessThreshold() const override { return glareBrightnessThreshold; }
	void SetGlareBrightnessThreshold( int32_t value ) override
	{
		TWK_ASSERT( value > 0 );
		glareBrightnessThreshold = value;
	}
	int32_t GetGlareThresholdSearchSteps() const override { return glareThresholdSearchSteps; }
	void SetGlareThresholdSearchSteps( int32_t value ) override
	{
		TWK_ASSERT( value > 0 );
		glareThresholdSearchSteps = value;
	}
	double GetGlareAreaFraction() const override { return glareAreaFraction; }
	void SetGlareAreaFraction( double value ) override
	{
		TWK_ASSERT( value > 0 );
		glareAreaFraction = value;
	}

	// The same calls serve both directions. The locals start as copies of the fields, so storing
	// writes the current values, while loading overwrites the copies.
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		double ratio = minSignalToNoiseRatio;
		double noise = maxNoiseLevel;
		int32_t threshold = glareBrightnessThreshold;
		int32_t steps = glareThresholdSearchSteps;
		double fraction = glareAreaFraction;
		// The order and types of these five calls are the layout of version 0; changing either
		// would misread records already stored.
		archive.Serialize( ratio );
		archive.Serialize( noise );
		archive.Serialize( threshold );
		archive.Serialize( steps );
		archive.Serialize( fraction );
		// Assigned only after the last read, so a read that throws leaves the object as it was.
		// When storing, this puts the same values back.
		minSignalToNoiseRatio = ratio;
		maxNoiseLevel = noise;
		glareBrightnessThreshold = threshold;
		glareThresholdSearchSteps = steps;
		glareAreaFraction = fraction;
	}

private:
	// These starting values lie within the setters' ranges.
	double minSignalToNoiseRatio = 9.5;
	double maxNoiseLevel = 1.0;
	int32_t glareBrightnessThreshold = 235;
	int32_t glareThresholdSearchSteps = 10;
	double glareAreaFraction = 0.01;
};

TWK_REGISTER_CLASS( CImageDefectAnalyzerParams, u"Image.ImageDefectAnalyzerParams" );

} // namespace

} // namespace Image
