/*
 * Builds a small logistic model that tells images of text lines from other images, and shares one
 * trained instance with its callers. The first call of Trained runs Train, which renders five
 * pages, collects the size finder's line candidates and labels them by where they lie on the page.
 * Synthetic shapes labelled as no line are added to them. The samples are then standardized and
 * fitted by gradient descent, and the weights are converted back so that the model reads raw
 * features. A merge direction model is installed while the pages are processed and removed before
 * the fitting.
 */
#include "tests/text-size/LineSurrogate.h"

#include "image/text/TextSizeFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "platform/ml/ClassicModels.h"

#include "tests/support/MergeDirectionSurrogate.h"
#include "tests/text-size/TextSizeFixtures.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace LineSurrogate {

namespace {

constexpr int FeatureCount = Image::TextSizeFinder::LineFeatureCount;

struct CSample {
	Orlix::CFloatVector Features;
	// 1 for a text line, 0 for anything else; used as the target of the regression and compared
	// with the predicted class.
	int Line;
};

// A line when the candidate's centre lies on one rendered line and it is no
// taller than 2.5 of that line's height.
bool IsOnALine( const Image::CLineComponentImage& record, const RenderedPages::CRenderedPage& page )
{
	// A candidate without corners counts as no line; this also keeps the divisions by Size() below
	// from dividing by 0.
	if( !record.Quadrangle.has_value() || record.Quadrangle->Size() == 0 ) {
		return false;
	}
	double x = 0;
	double y = 0;
	for( const Twk::CPoint& p : *record.Quadrangle ) {
		x += p.x;
		y += p.y;
	}
	x /= record.Quadrangle->Size();
	y /= record.Quadrangle->Size();
	const int height = TransformTests::ImageMat( record.Image.Ptr() ).rows;
	for( const RenderedPages::CTextLine& line : page.Lines ) {
		std::vector<cv::Point2f> corners;
		for( const RenderedPages::CPointF& c : line.Box.Corners ) {
			corners.emplace_back( static_cast<float>( c.X ), static_cast<float>( c.Y ) );
		}
		// Without distance measuring the test returns 1 inside, 0 on the edge and -1 outside, so a
		// centre on the edge counts as inside.
		if( cv::pointPolygonTest( corners, cv::Point2f( static_cast<float>( x ), static_cast<float>( y ) ), false ) >= 0 ) {
			// The length of the box's side from corner 0 to corner 3, which stays the same when
			// the page is tilted.
			const double lineHeight = std::hypot( line.Box.Corners[3].X - line.Box.Corners[0].X, line.Box.Corners[3].Y - line.Box.Corners[0].Y );
			// The first line that contains the centre decides. With a line height of 40, a
			// candidate up to 100 high is a line and a taller one, such as a merged paragraph, is
			// not.
			return height <= 2.5 * lineHeight;
		}
	}
	return false;
}

void AddPageSamples( const RenderedPages::CPageRequest& request, bool gray, std::vector<CSample>& samples )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	const Twk::CPtr<Image::IImage> image = TextSizeTests::PageImage( page, gray );
	// The finder works with a fixed line probability of 1.0, since the model that would supply it
	// is what is being trained here.
	const Twk::CPtr<Image::CTextSizeFinder> finder = TextSizeTests::FinderWithLineProbability( 1.0 );
	Image::CTextSizeFinderDetails details;
	finder->FindTextSizeDetails( image.Ptr(), details );
	// Read after the search, which fills in the converter.
	const Twk::CSize size = details.Converter->GetResultSize();
	for( const Image::CLineComponentImage& record : details.LineCandidates ) {
		samples.push_back( CSample{ Image::TextSizeFinder::CalculateLineImageFeatures( record.Image.Ptr(), size ), IsOnALine( record, page ) ? 1 : 0 } );
	}
}

// Rules, solid blocks, speckle and dithered patches.
void AddShapeSamples( std::vector<CSample>& samples )
{
	std::mt19937 random( 5 );
	// Both ends are included: uniform( 1, 8 ) is 1 plus a remainder of 0 to 7.
	const auto uniform = [&random]( int low, int high ) { return low + static_cast<int>( random() % static_cast<unsigned>( high - low + 1 ) ); };
	for( int i = 0; i < 400; i++ ) {
		cv::Mat mask;
		switch( i % 4 ) {
			case 0:
				mask = cv::Mat( uniform( 1, 8 ), uniform( 100, 1500 ), CV_8UC1, cv::Scalar( 255 ) );
				break;
			case 1:
				mask = cv::Mat( uniform( 10, 200 ), uniform( 10, 400 ), CV_8UC1, cv::Scalar( 255 ) );
				break;
			default: {
				mask = cv::Mat( uniform( 10, 300 ), uniform( 20, 800 ), CV_8UC1 );
				const unsigned density = static_cast<unsigned>( uniform( 5, 70 ) );
				for( int y = 0; y < mask.rows; y++ ) {
					for( int x = 0; x < mask.cols; x++ ) {
						mask.at<uint8_t>( y, x ) = random() % 100 < density ? 255 : 0;
					}
				}
				if( i % 4 == 3 ) {
					// The blur averages 5 x 5 pixels and the threshold turns that into a majority
					// vote: 13 set pixels of 25 give about 133 and stay, 12 give about 122 and go.
					// Scattered dots become blobs.
					cv::blur( mask, mask, cv::Size( 5, 5 ) );
					cv::threshold( mask, mask, 127, 255, cv::THRESH_BINARY );
				}
			}
		}
		const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( mask );
		samples.push_back( CSample{ Image::TextSizeFinder::CalculateLineImageFeatures( image.Ptr(), Twk::CSize( 2480, 3508 ) ), 0 } );
	}
}

CTraining Train()
{
	MergeDirectionSurrogate::InstallMergeDirectionModel( MergeDirectionSurrogate::Trained().Model );
	std::vector<CSample> samples;
	const double sizes[] = { 9, 14, 20, 11, 24 };
	const double angles[] = { -7, 2, 6, -2, 9 };
	for( int i = 0; i < 5; i++ ) {
		RenderedPages::CPageRequest request;
		request.PointSize = sizes[i];
		request.Angle = angles[i];
		request.Layout = i % 2 == 0 ? RenderedPages::TLayout::TwoColumns : RenderedPages::TLayout::OneColumn;
		request.Photo = true;
		request.Table = true;
		request.Seed = 31 + static_cast<unsigned>( i );
		AddPageSamples( request, i % 2 == 1, samples );
	}
	MergeDirectionSurrogate::UninstallMergeDirectionModel();
	AddShapeSamples( samples );

	// Logistic regression by gradient descent on standardized features,
	// folded back into weights of the raw features.
	std::vector<double> mean( FeatureCount, 0.0 );
	std::vector<double> deviation( FeatureCount, 0.0 );
	const double n = static_cast<double>( samples.size() );
	for( const CSample& sample : samples ) {
		for( int i = 0; i < FeatureCount; i++ ) {
			mean[static_cast<size_t>( i )] += sample.Features[i] / n;
		}
	}
	for( const CSample& sample : samples ) {
		for( int i = 0; i < FeatureCount; i++ ) {
			const double d = sample.Features[i] - mean[static_cast<size_t>( i )];
			deviation[static_cast<size_t>( i )] += d * d / n;
		}
	}
	for( double& d : deviation ) {
		// A feature that is the same in all samples has deviation 0; the floor keeps the division
		// below finite.
		d = std::max( std::sqrt( d ), 1e-6 );
	}
	std::vector<std::vector<double>> x( samples.size(), std::vector<double>( FeatureCount ) );
	for( size_t s = 0; s < samples.size(); s++ ) {
		for( int i = 0; i < FeatureCount; i++ ) {
			x[s][static_cast<size_t>( i )] = ( samples[s].Features[i] - mean[static_cast<size_t>( i )] ) / deviation[static_cast<size_t>( i )];
		}
	}
	constexpr int Iterations = 600;
	constexpr double Rate = 0.5;
	constexpr double Decay = 1e-3;
	// The last entry is the bias, which has no feature of its own.
	std::vector<double> w( FeatureCount + 1, 0.0 );
	std::vector<double> gradient( FeatureCount + 1 );
	for( int iteration = 0; iteration < Iterations; iteration++ ) {
		std::fill( gradient.begin(), gradient.end(), 0.0 );
		for( size_t s = 0; s < samples.size(); s++ ) {
			double score = w[FeatureCount];
			for( int i = 0; i < FeatureCount; i++ ) {
				score += w[static_cast<size_t>( i )] * x[s][static_cast<size_t>( i )];
			}
			// Predicted probability minus target. With zero weights the prediction is 0.5, so a
			// line gives -0.5 and pushes its features' weights up.
			const double error = 1 / ( 1 + std::exp( -score ) ) - samples[s].Line;
			for( int i = 0; i < FeatureCount; i++ ) {
				gradient[static_cast<size_t>( i )] += error * x[s][static_cast<size_t>( i )];
			}
			gradient[FeatureCount] += error;
		}
		for( size_t i = 0; i < w.size(); i++ ) {
			w[i] -= Rate * ( gradient[i] / n + Decay * w[i] );
		}
	}
	Twk::CArray<double> raw( FeatureCount + 1, 0.0 );
	raw[FeatureCount] = w[FeatureCount];
	for( int i = 0; i < FeatureCount; i++ ) {
		raw[static_cast<size_t>( i )] = w[static_cast<size_t>( i )] / deviation[static_cast<size_t>( i )];
		// w ( v - m ) / d equals ( w / d ) v - w m / d, so each feature moves a constant into the
		// bias. With w = 2, m = 3 and d = 4 the raw weight is 0.5 and the bias drops by 1.5.
		raw[FeatureCount] -= w[static_cast<size_t>( i )] * mean[static_cast<size_t>( i )] / deviation[static_cast<size_t>( i )];
	}
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	model->SetWeights( 2, FeatureCount, raw );
	CTraining training;
	training.Model = Twk::CPtr<Orlix::IModel>( model.Ptr() );
	training.Samples = static_cast<int>( samples.size() );
	int right = 0;
	for( const CSample& sample : samples ) {
		Orlix::CClassificationResult result;
		model->Classify( sample.Features.GetDesc(), result );
		// The comparison binds before the outer choice: 1 is added when the predicted class equals
		// the label.
		right += ( result.Probability[1] >= 0.5 ? 1 : 0 ) == sample.Line ? 1 : 0;
	}
	training.Accuracy = right / n;
	return training;
}

} // namespace

const CTraining& Trained()
{
	// Initialized on the first call; if Train throws, the next call runs it again.
	static const CTraining training = Train();
	return training;
}

} // namespace LineSurrogate
