// The FFT skew finder: text lines, rules and grids concentrate the spectrum of
// a page along lines through the origin, perpendicular to them. The page's
// gradient magnitude, at most 1024 pixels on its larger side, is transformed
// on a 1024 x 1024 grid; the log magnitudes summed along 512 directions and
// folded by a quarter turn give a profile whose strongest peaks are the skew,
// in (-45, 45] degrees. The skew-angles finder runs it last; the text-area
// preparation takes its working size.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace Image {

class IImage;

template<class T>
using CComplex = std::complex<T>;

// The spectrum of a real image: rows 0 to height / 2 of width values each;
// row y and column x of the rest is the conjugate of row height - y, column
// (width - x) mod width. Element (x, y) lies at y * width + x.
template<class T>
class CSymmetricConjugateMatrix : public Twk::IObject {
public:
	// Both sides at least 1 (internal error otherwise).
	CSymmetricConjugateMatrix( int width, int height );

	int GetWidth() const { return width; }
	int GetHeight() const { return height; }
	int GetStoredRowCount() const { return height / 2 + 1; }
	T* GetBuffer() { return buffer.data(); }
	const T* GetBuffer() const { return buffer.data(); }
	// A negative x stands for x + width; y must be 0 to height / 2 (internal
	// error otherwise).
	const T& At( int x, int y ) const;

private:
	int width;
	int height;
	std::vector<T> buffer;
};

extern template class CSymmetricConjugateMatrix<CComplex<float>>;

// One search per object, on one thread.
class CFFTSkewAngleFinder {
public:
	static constexpr int MinSide = 128;
	static constexpr int WorkingSize = 1024;
	static constexpr int DirectionCount = 512;
	static constexpr int SampleCount = 511;
	static constexpr int ProfileSize = 256;
	static constexpr double CandidateLevel = 0.75;
	static constexpr double MajorDrop = 0.22;
	static constexpr double MinorDrop = 0.045;
	static constexpr double FlatProfile = 1e-10;
	static constexpr double PeakAgreement = 4.0;
	static constexpr double ZeroBand = 45.0 / 448.0;

	struct CPeak {
		int Index;
		double Value;
	};

	// True when an angle was found. Internal error for a null image or unequal
	// resolutions; a side below 128 gives false before any transform.
	bool FindSkewAngles( IImage* image );

	// Internal error before a search.
	double GetMainAngle() const;
	const Twk::CArray<double>& GetAngles() const;

	// The image's size scaled by min(1024 / larger side, 1), each side
	// rounded half away from zero.
	static Twk::CSize GetWorkingSize( IImage* image );
	static Twk::CSize GetWorkingSize( const Twk::CSize& size );
	// The integer enlargement of a working image before the transform.
	static int GetEnlargementFactor( const Twk::CSize& size );

	// The steps of a search.
	// The gray gradient magnitude at the working size, enlarged by the factor.
	static Twk::CPtr<IImage> PrepareImage( IImage* image );
	// Rows 0 to 512 of the 1024 x 1024 spectrum of the gray image, its rows
	// copied from column 0 and the rest 0. Internal error for a side above 1024.
	static Twk::CPtr<CSymmetricConjugateMatrix<CComplex<float>>> CalculateSpectrum( IImage* image );
	// The log-magnitude sums along the 512 directions.
	static std::vector<double> CalculateDirectionProfile( const CSymmetricConjugateMatrix<CComplex<float>>& spectrum );
	// Directions a quarter turn apart added and scaled to 0 ... 1; false for a
	// flat profile.
	static bool FoldProfile( const std::vector<double>& profile, std::vector<double>& folded );
	// Local maxima above 0.75, largest first.
	static std::vector<CPeak> FindPeakCandidates( const std::vector<double>& folded );
	// The first candidate and those standing out by both drops.
	static std::vector<CPeak> SelectPeaks( const std::vector<double>& folded, const std::vector<CPeak>& candidates );
	// Degrees in (-45, 45], interpolated between the neighbours.
	static double GetPeakAngle( const std::vector<double>& folded, int index );
	// The answer from the kept peaks' angles, strongest first (at least one).
	static void CombinePeakAngles( const std::vector<double>& peakAngles, double& mainAngle, Twk::CArray<double>& angles );

private:
	bool calculated = false;
	double mainAngle = 0;
	Twk::CArray<double> angles;
};

} // namespace Image
