// Text lines as straight segments: the page reduced to a small gray image
// (width plus height about 600 pixels) and closed by a gray morphology, the
// straight-line finder run over it with settings for text, and the line ends
// mapped back onto the page. "Image.Private.TextLineFinder" and
// "Image.Private.TextLine".
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;
class ILineFinderNewParams;

class ITextLine : public virtual Twk::IObject {
public:
	virtual Twk::CPoint GetStartPoint() const = 0;
	virtual Twk::CPoint GetEndPoint() const = 0;
};

class CTextLine : public ITextLine {
public:
	CTextLine() = default;
	CTextLine( const Twk::CPoint& start, const Twk::CPoint& end ) : start( start ), end( end ) {}

	Twk::CPoint GetStartPoint() const override { return start; }
	Twk::CPoint GetEndPoint() const override { return end; }

private:
	Twk::CPoint start;
	Twk::CPoint end;
};

class ITextLineFinder : public virtual Twk::IObject {
public:
	// Appends one text line per line found to an empty array, in the image's
	// coordinates.
	virtual void FindTextLines( IImage* image, Twk::CArray<Twk::CPtr<ITextLine>>& lines ) = 0;
};

class CTextLineFinder : public ITextLineFinder {
public:
	// The sum of the reduced image's width and height.
	static constexpr double ReducedSizeSum = 600.0;

	CTextLineFinder();
	~CTextLineFinder() override;

	// Calls on one object from several threads run one after the other.
	void FindTextLines( IImage* image, Twk::CArray<Twk::CPtr<ITextLine>>& lines ) override;

	// The chain of the last call: from the image to the searched one.
	const Twk::CPtr<ICompoundCoordinatesConverter>& Chain() const { return chain; }
	// The settings for text applied to a parameters object.
	static void ApplyTextLineSettings( ILineFinderNewParams& params );

private:
	// One call at a time: a call keeps its state in the members, so a second
	// caller waits for the first.
	Twk::CCriticalSection callSection;
	Twk::CPtr<ICompoundCoordinatesConverter> chain;
};

} // namespace Image
