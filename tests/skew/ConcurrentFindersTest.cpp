// The black-square and separator finders and the letter-areas builder on
// eight threads at once, their node pools made and destroyed while others
// run: every thread gets the results of one thread alone, and each thread's
// node-allocator slot is empty after each call and after an exception.
#include "image/skew/BlackSquareSkewAngleFinder.h"
#include "image/skew/SeparatorsSkewAngleFinder.h"
#include "image/text/LetterAreas.h"

#include "tests/skew/SkewPages.h"
#include "tests/support/ThreadingSupport.h"
#include "tests/toolkit/BWToolkitFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using SkewTests::BlackWhiteImage;

// Runs two skew finders and a letter builder on shared pages from eight threads and compares each
// run with one made beforehand on a single thread. RunAll reduces a whole pass to a few numbers
// that can be compared at once. Between passes some threads also run a builder whose image throws,
// and the thread's allocator slot is checked after both outcomes. The pages must be prepared for
// concurrent reading before any thread starts.
struct CResults {
	int SquareStatus = -1;
	double SquareAngle = 0;
	int SeparatorStatus = -1;
	double SeparatorAngle = 0;
	size_t BlackLetters = 0;
	size_t WhiteLetters = 0;
	int64_t LetterPixels = 0;

	// Compares the angles exactly, without a tolerance: the same input must give identical doubles
	// on each thread.
	friend bool operator==( const CResults&, const CResults& ) = default;
};

struct CPages {
	Twk::CPtr<Image::IImage> Squares;
	Twk::CPtr<Image::IImage> Rules;
	Twk::CPtr<Image::IImage> Text;
};

// Each tool lives in its own block and is destroyed before the next one is made, so node pools
// come and go several times in a pass.
CResults RunAll( const CPages& pages )
{
	CResults results;
	{
		Image::CBlackSquareSkewAngleFinder finder( pages.Squares.Ptr(), Image::CBlackSquareSkewAngleFinder::HorizontalPairs );
		finder.FindSquares();
		results.SquareStatus = finder.CalculateSkewAngle( results.SquareAngle );
	}
	{
		Image::CSeparatorsSkewAngleFinder finder( pages.Rules.Ptr(), 3 );
		finder.FindSkewAngle();
		results.SeparatorStatus = finder.GetStatus();
		results.SeparatorAngle = finder.GetAngle();
	}
	{
		Image::CLetterAreasBuilder builder( pages.Text.Ptr() );
		builder.Build();
		results.BlackLetters = builder.BlackAreas().size();
		results.WhiteLetters = builder.WhiteAreas().size();
		for( const Image::CLetterArea& letter : builder.BlackAreas() ) {
			results.LetterPixels += letter.PixelCount;
		}
	}
	return results;
}

TEST( ConcurrentFindersTest, EightThreadsGetTheResultsOfOne )
{
	cv::Mat squares = cv::Mat::zeros( 1400, 1200, CV_8UC1 );
	SkewTests::Square( squares, 100, 100, 40, 40 );
	// Both rows drop 5 over 900, so the two pairs agree and give status 2.
	SkewTests::Square( squares, 1000, 105, 40, 40 );
	SkewTests::Square( squares, 100, 1200, 40, 40 );
	SkewTests::Square( squares, 1000, 1205, 40, 40 );
	cv::Mat rules = cv::Mat::zeros( 1400, 1200, CV_8UC1 );
	SkewTests::Rule( rules, 600, 400, 700, 6, 1.5 );
	SkewTests::Rule( rules, 600, 900, 600, 6, 1.3 );
	SkewTests::VerticalRule( rules, 300, 700, 600, 6, 1.4 );
	SkewTests::VerticalRule( rules, 900, 700, 600, 6, 1.4 );
	CPages pages;
	pages.Squares = BlackWhiteImage( squares );
	pages.Rules = BlackWhiteImage( rules );
	pages.Text = BlackWhiteImage( TransformTests::TextMask( 1 )( cv::Rect( 200, 200, 900, 700 ) ).clone() );
	for( const auto& page : { pages.Squares, pages.Rules, pages.Text } ) {
		page->PrepareForConcurrentReading();
	}
	const CResults alone = RunAll( pages );
	// Guards the comparison: if the single run had found nothing, equal empty results would prove
	// nothing.
	ASSERT_EQ( alone.SquareStatus, 2 );
	ASSERT_EQ( alone.SeparatorStatus, 2 );
	ASSERT_GT( alone.BlackLetters, 50u );

	constexpr int Threads = 8;
	constexpr int Rounds = 3;
	// Holds the threads back until all have been created, so their passes overlap.
	TestSupport::CGate start;
	std::atomic<int> mismatches = 0;
	std::atomic<int> slotsLeft = 0;
	std::atomic<int> errorsSeen = 0;
	std::vector<std::thread> threads;
	for( int t = 0; t < Threads; t++ ) {
		// The counter t is captured by value since the loop goes on changing it; the rest is
		// shared by reference and outlives the threads, which are joined below.
		threads.emplace_back( [&, t] {
			start.Pass();
			for( int round = 0; round < Rounds; round++ ) {
				if( !( RunAll( pages ) == alone ) ) {
					mismatches++;
				}
				slotsLeft += Image::GetThreadAreaNodeAllocator() != nullptr ? 1 : 0;
				// Half of the 24 thread and round pairs take this branch, so failing and normal
				// passes run side by side.
				if( ( t + round ) % 2 == 0 ) {
					// A builder whose image fails part way.
					const Twk::CPtr<Image::IImage> failing( new BWToolkitTests::CFailingImage( pages.Text.Ptr(), 300 ) );
					try {
						Image::CLetterAreasBuilder builder( failing.Ptr() );
						builder.Build();
					} catch( const Twk::CException& ) {
						errorsSeen++;
					}
					// Here the builder was left by an exception, so unwinding alone must have
					// emptied the slot.
					slotsLeft += Image::GetThreadAreaNodeAllocator() != nullptr ? 1 : 0;
				}
			}
		} );
	}
	start.Open();
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( mismatches, 0 );
	EXPECT_EQ( slotsLeft, 0 );
	// 8 * 3 / 2 = 12: each failing builder must really have thrown.
	EXPECT_EQ( errorsSeen, Threads * Rounds / 2 );
}

} // namespace
