// "Image.ISignalStatistics": a serializable summary of a signal's samples
// (count, mean, standard deviation, minimum, maximum) whose values are set
// from outside. The high-noise decision makes one of the defect analyzer's
// merged edge statistics; the host may create one by name.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class ISignalStatistics : public virtual Twk::IObject {
public:
	virtual int32_t GetCount() const = 0;
	// A negative count is an internal error.
	virtual void SetCount( int32_t count ) = 0;
	virtual double GetMean() const = 0;
	virtual void SetMean( double mean ) = 0;
	virtual double GetStandardDeviation() const = 0;
	// A value below 0 or not a number is an internal error.
	virtual void SetStandardDeviation( double deviation ) = 0;
	virtual double GetMin() const = 0;
	virtual void SetMin( double min ) = 0;
	virtual double GetMax() const = 0;
	virtual void SetMax( double max ) = 0;
};

// Record: version 0, then the mean, the deviation, the minimum and the
// maximum as doubles; the count is neither stored nor loaded. A deviation
// below 0 or not a number is a damaged record.
class CSignalStatistics : public ISignalStatistics {
public:
	int32_t GetCount() const override { return count; }
	void SetCount( int32_t value ) override;
	double GetMean() const override { return mean; }
	void SetMean( double value ) override { mean = value; }
	double GetStandardDeviation() const override { return standardDeviation; }
	void SetStandardDeviation( double value ) override;
	double GetMin() const override { return min; }
	void SetMin( double value ) override { min = value; }
	double GetMax() const override { return max; }
	void SetMax( double value ) override { max = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t count = 0;
	double mean = 0;
	double standardDeviation = 0;
	double min = 0;
	double max = 0;
};

} // namespace Image
