/*
 * Builds matching inputs for the merger tests from plain rectangles, as run-length letters and as
 * page pixels, and installs the model that answers for the merge direction.
 */
#include "tests/text-merger/MergerFixtures.h"

#include "tools/text-models/TextModelFitting.h"

namespace MergerTests {

void InstallFixedAnswerModel( double class0 )
{
	ModelInstall::InstallModels( { { TextModels::MergeDirectionModelName, Twk::CPtr<Orlix::IModel>( new CFixedAnswerModel( class0 ) ) } } );
}

Image::CLetterArea FilledLetter( const Twk::CRect& rect )
{
	Image::CLetterArea letter( rect, rect.Width() * rect.Height() );
	for( int y = rect.top; y < rect.bottom; y++ ) {
		// Start and End are page coordinates with End exclusive, and must fit 16 bits.
		letter.Runs.push_back( Image::CRleStroke{ static_cast<int16_t>( rect.left ), static_cast<int16_t>( rect.right ) } );
		letter.Runs.push_back( Image::RleTerminator );
	}
	return letter;
}

std::vector<Image::CLetterArea> FilledLetters( const std::vector<Twk::CRect>& rects )
{
	std::vector<Image::CLetterArea> letters;
	for( const Twk::CRect& rect : rects ) {
		letters.push_back( FilledLetter( rect ) );
	}
	return letters;
}

cv::Mat PageOf( int width, int height, const std::vector<Twk::CRect>& rects )
{
	// Ink is 255 on a zero ground; each rectangle must lie inside the page.
	cv::Mat page = cv::Mat::zeros( height, width, CV_8UC1 );
	for( const Twk::CRect& r : rects ) {
		page( cv::Rect( r.left, r.top, r.Width(), r.Height() ) ).setTo( 255 );
	}
	return page;
}

std::vector<Twk::CRect> Bars( int left, int top, int width, int height, int step, int count )
{
	std::vector<Twk::CRect> rects;
	for( int i = 0; i < count; i++ ) {
		// The step runs from left edge to left edge: width 4 and step 10 leave gaps of 6.
		rects.emplace_back( left + i * step, top, left + i * step + width, top + height );
	}
	return rects;
}

} // namespace MergerTests
