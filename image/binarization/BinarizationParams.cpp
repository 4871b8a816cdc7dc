// "Image.BinarizationParams". Record, version 0: resolution (int32), texture
// filtering, brightness adjustment (one byte each), the rectangle (four int32),
// the fourth flag, the elongated-edges flag, the fifth flag (one byte each,
// in declaration order), the rectangle count (int32) and the rectangles.
#include "image/binarization/BinarizationParams.h"

#include "image/binarization/RectArrayArchive.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace Image {

namespace {

// Serves both directions: the archive's mode decides whether the fields are written or filled. The
// order of the four calls is part of the record format.
void SerializeRect( Twk::CArchive& archive, Twk::CRect& rect )
{
	archive.Serialize( rect.left );
	archive.Serialize( rect.top );
	archive.Serialize( rect.right );
	archive.Serialize( rect.bottom );
}

} // namespace

// Holds the values as they are given; no setter checks a range or touches another field. The
// initial values below are what a newly created object offers until a setter or a load replaces
// them.
class CBinarizationParams : public IBinarizationParams {
public:
	int GetResolution() const override { return resolution; }
	void SetResolution( int value ) override { resolution = value; }
	bool GetTextureFiltering() const override { return textureFiltering; }
	void SetTextureFiltering( bool value ) override { textureFiltering = value; }
	bool GetBrightnessAdjustment() const override { return brightnessAdjustment; }
	void SetBrightnessAdjustment( bool value ) override { brightnessAdjustment = value; }
	bool GetElongatedEdgesAsLines() const override { return elongatedEdgesAsLines; }
	void SetElongatedEdgesAsLines( bool value ) override { elongatedEdgesAsLines = value; }
	const Twk::CRect& GetRectangle() const override { return rectangle; }
	void SetRectangle( const Twk::CRect& rect ) override { rectangle = rect; }
	bool GetFourthFlag() const override { return fourthFlag; }
	void SetFourthFlag( bool value ) override { fourthFlag = value; }
	bool GetFifthFlag() const override { return fifthFlag; }
	void SetFifthFlag( bool value ) override { fifthFlag = value; }
	void GetRectangles( Twk::CArray<Twk::CRect>& rects ) const override
	{
		// Assigning an array from its own iterators is not allowed, so passing the stored array
		// itself is a no-op.
		if( &rects != &rectangles ) {
			rects.assign( rectangles.begin(), rectangles.end() );
		}
	}
	void SetRectangles( const Twk::CArray<Twk::CRect>& rects ) override
	{
		if( &rects != &rectangles ) {
			rectangles.assign( rects.begin(), rects.end() );
		}
	}

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t resolution = -1;
	bool textureFiltering = true;
	bool brightnessAdjustment = false;
	Twk::CRect rectangle;
	bool fourthFlag = false;
	bool elongatedEdgesAsLines = false;
	bool fifthFlag = false;
	Twk::CArray<Twk::CRect> rectangles;
};

// Lets Twk::CreateObject build the class from this name, so callers need only the interface.
TWK_REGISTER_CLASS( CBinarizationParams, u"Image.BinarizationParams" );

// Storing and loading must go through the fields in the same order; a field added to one branch
// has to be added to the other at the same place, under a new version.
void CBinarizationParams::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << resolution << textureFiltering << brightnessAdjustment;
		SerializeRect( archive, rectangle );
		// The flags follow the member order, with the elongated-edges flag between the fourth and
		// the fifth.
		archive << fourthFlag << elongatedEdgesAsLines << fifthFlag;
		SerializeRectArray( rectangles, archive );
		return;
	}
	// The whole record is read before the object changes.
	int32_t newResolution = 0;
	// These starting values are placeholders for the reads, not the defaults of the class.
	bool newTextureFiltering = false;
	bool newBrightnessAdjustment = false;
	Twk::CRect newRectangle;
	bool newFourthFlag = false;
	bool newElongatedEdgesAsLines = false;
	bool newFifthFlag = false;
	archive >> newResolution >> newTextureFiltering >> newBrightnessAdjustment;
	SerializeRect( archive, newRectangle );
	archive >> newFourthFlag >> newElongatedEdgesAsLines >> newFifthFlag;
	Twk::CArray<Twk::CRect> newRectangles;
	SerializeRectArray( newRectangles, archive );
	// Reached only when every read has succeeded. An error thrown earlier leaves the members as
	// they were.
	resolution = newResolution;
	textureFiltering = newTextureFiltering;
	brightnessAdjustment = newBrightnessAdjustment;
	rectangle = newRectangle;
	fourthFlag = newFourthFlag;
	elongatedEdgesAsLines = newElongatedEdgesAsLines;
	fifthFlag = newFifthFlag;
	// Swapping takes over the loaded buffer without allocating, so nothing can fail halfway
	// through the update; the old rectangles go away with the local array.
	rectangles.swap( newRectangles );
}

} // namespace Image
