// The texture smoother "Image.TextureSmoother" and its parameters
// "Image.TextureSmootherParams": the texture smoothing filter applied to a
// whole gray or RGB image in parallel. The image is cut into one band of rows
// per requested thread, each band with one row of overlap on either side;
// every band is smoothed by its own task on a coroutine task processor (an
// RGB band plane by plane) and the bands are joined into one result. Hosts
// and sibling modules create both by name.
#pragma once

#include "image/transform/ImageTransformer.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class ITextureSmootherParams : public virtual Twk::IObject {
public:
	// The bands and the threads that smooth them; 1 by default.
	virtual int GetThreadCount() const = 0;
	// Internal error for a count below 1, which leaves the count as it was.
	virtual void SetThreadCount( int count ) = 0;
};

// Registered as "Image.TextureSmootherParams"; not serializable.
class CTextureSmootherParams : public ITextureSmootherParams {
public:
	int GetThreadCount() const override { return threadCount; }
	void SetThreadCount( int count ) override;

private:
	int threadCount = 1;
};

// Registered as "Image.TextureSmoother". A black-white source comes back
// itself; gray and RGB sources give a memory image of the same kind and info.
// The identity converter goes to the chain for every kind.
class CTextureSmoother : public CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;
};

// One band: source rows [FirstRow, EndRow), smoothed from Source, the rows
// FirstRow - TopOverlap to EndRow + BottomOverlap.
struct CTextureSmoothingPart {
	int FirstRow = 0;
	int EndRow = 0;
	Twk::CPtr<IImage> Source;
	int TopOverlap = 0;
	int BottomOverlap = 0;
	// Set by the band's task.
	Twk::CPtr<IImage> Result;
};

// The work of one Transform call.
class CTextureSmoothingJob {
public:
	// Bands for the count (at least 1): band k starts at row (k h + N / 2) / N
	// of the h rows. Bands without rows are left out. Internal error unless the
	// source is gray or RGB.
	CTextureSmoothingJob( IImage* source, int partCount );
	virtual ~CTextureSmoothingJob();
	CTextureSmoothingJob( const CTextureSmoothingJob& ) = delete;
	CTextureSmoothingJob& operator=( const CTextureSmoothingJob& ) = delete;

	// The bands' inputs; images that pool threads read are prepared for
	// concurrent reading.
	void PrepareParts();
	// One task a band on PoolThreads() pool threads and the calling thread;
	// the first failed band in band order raises its error here as
	// ERR_DX_COROUTINE_EXCEPTION, after every band has ended.
	void RunParts();
	// The bands' results in one image (a single band's result itself).
	Twk::CPtr<IImage> JoinParts();

	const Twk::CArray<CTextureSmoothingPart>& Parts() const { return parts; }
	int PoolThreads() const { return poolThreads; }

protected:
	// The band's task: Result from Source.
	virtual void SmoothPart( CTextureSmoothingPart& part ) const;

private:
	const Twk::CPtr<IImage> source;
	const int colorType;
	Twk::CArray<CTextureSmoothingPart> parts;
	int poolThreads = 0;
};

} // namespace Image
