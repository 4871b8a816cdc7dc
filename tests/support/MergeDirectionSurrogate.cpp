/*
 * Trains a linear classifier that tells whether a letter's line runs along a given direction or
 * across it, and installs such a model for the library to load. Training renders pages, lets the
 * merger measure the letters' direction features at a right and a wrong angle, and fits a logistic
 * regression to them. Installing and training share one folder setting and the library's loaded
 * models, so their order matters.
 */
#include "tests/support/MergeDirectionSurrogate.h"

#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/module/Settings.h"
#include "image/text/ConnectedAreaMerger.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/ClassicModels.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Settings.h"

#include "tests/transform/TransformFixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace MergeDirectionSurrogate {

namespace {

void ReleaseModels()
{
	Image::CreateObject<Image::IPatternsReleaser>( u"Image.TolvarenCorePatternsReleaser" )->ReleasePatternsManager();
}

// Largest side of a letter kept, and the smallest.
constexpr int MaxLetterSide = 160;
constexpr int MinLetterSide = 3;
constexpr int FeatureCount = 2 * Image::DirectionProfileBins;

void KeepLetters( const Twk::CArray<Image::CLetterArea>& areas, Twk::CArray<Image::CLetterArea>& kept )
{
	kept.clear();
	for( const Image::CLetterArea& area : areas ) {
		// The longer side is judged and both limits are kept: a 1 x 40 stroke stays, a 2 x 2 speck
		// goes.
		const int side = std::max( area.Width(), area.Height() );
		if( side >= MinLetterSide && side <= MaxLetterSide ) {
			kept.push_back( area );
		}
	}
}

struct CSample {
	Image::CDirectionFeatures Features;
	// 1: the letter's line runs along the dominant direction.
	int Parallel;
};

// Samples of one page: letters with the dominant direction along and
// across the page's lines.
void AddSamples( const RenderedPages::CPageRequest& request, std::vector<CSample>& samples )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	// The matrix only wraps the cached page's bytes, so it is cloned: the shared page stays
	// untouched whatever happens to the copy.
	const cv::Mat black = cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ).clone();
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( black );
	Twk::CArray<Image::CLetterArea> dark;
	Twk::CArray<Image::CLetterArea> light;
	PageLetters( image.Ptr(), dark, light );
	Image::CConnectedAreaMerger merger( image, dark, image, {}, false );
	merger.BuildCentreTrees();
	merger.MakeSizeRecords( merger.DarkLayer() );
	// The page's dominant direction as the merger estimates it: along the lines.
	merger.EstimateTextAngle();
	// The line Ax + By + C = 0 runs along (B, -A), so A = -0.1 and B = 1 give about 5.7 degrees.
	const double lines = std::atan2( -merger.MainLine().A(), merger.MainLine().B() ) * 180 / std::numbers::pi;
	constexpr size_t Step = 3;
	// The same letters are measured twice, at the estimated line angle with label 1 and turned by
	// 90 degrees with label 0, so the two labels come out about equal in number.
	for( const double turn : { 0.0, 90.0 } ) {
		merger.SetTextAngle( lines + turn );
		for( size_t i = 0; i < dark.size(); i += Step ) {
			const auto features = merger.GetDirectionFeatures( static_cast<int>( i ), merger.DarkLayer() );
			if( features.has_value() ) {
				samples.push_back( CSample{ *features, turn == 0 ? 1 : 0 } );
			}
		}
	}
}

double Score( const std::vector<double>& w, const Image::CDirectionFeatures& x )
{
	// The free term lies behind the feature weights, as in the vector given to SetWeights.
	double s = w[FeatureCount];
	for( int i = 0; i < FeatureCount; i++ ) {
		s += w[static_cast<size_t>( i )] * x[static_cast<size_t>( i )];
	}
	return s;
}

CTraining Train()
{
	// Any model lets the mergers be made while the features are gathered.
	const Twk::CPtr<Orlix::CLinearModel> placeholder( new Orlix::CLinearModel );
	placeholder->SetWeights( 2, FeatureCount, Twk::CArray<double>( FeatureCount + 1, 0.0 ) );
	InstallMergeDirectionModel( Twk::CPtr<Orlix::IModel>( placeholder.Ptr() ) );
	std::vector<CSample> samples;
	for( const RenderedPages::TLayout layout : { RenderedPages::TLayout::TwoColumns, RenderedPages::TLayout::Vertical } ) {
		for( const double angle : { -6.0, 5.0 } ) {
			RenderedPages::CPageRequest request;
			request.Layout = layout;
			request.Angle = angle;
			request.Seed = 11;
			AddSamples( request, samples );
		}
	}
	UninstallMergeDirectionModel();

	// Logistic regression by gradient descent on features scaled to about 1.
	constexpr double Scale = Image::DirectionProfileBins;
	constexpr int Iterations = 400;
	constexpr double Rate = 0.5;
	constexpr double Decay = 1e-4;
	std::vector<double> w( FeatureCount + 1, 0.0 );
	std::vector<double> gradient( FeatureCount + 1 );
	const double n = static_cast<double>( samples.size() );
	for( int iteration = 0; iteration < Iterations; iteration++ ) {
		std::fill( gradient.begin(), gradient.end(), 0.0 );
		for( const CSample& sample : samples ) {
			double s = w[FeatureCount];
			for( int i = 0; i < FeatureCount; i++ ) {
				s += w[static_cast<size_t>( i )] * sample.Features[static_cast<size_t>( i )] * Scale;
			}
			// Slope of the log loss by s: at s = 0 the probability is 0.5, so a parallel sample
			// gives -0.5 and pushes s up, the other kind gives +0.5.
			const double error = 1 / ( 1 + std::exp( -s ) ) - sample.Parallel;
			for( int i = 0; i < FeatureCount; i++ ) {
				gradient[static_cast<size_t>( i )] += error * sample.Features[static_cast<size_t>( i )] * Scale;
			}
			gradient[FeatureCount] += error;
		}
		for( size_t i = 0; i < w.size(); i++ ) {
			w[i] -= Rate * ( gradient[i] / n + Decay * w[i] );
		}
	}
	// Scoring takes unscaled features, so the factor moves into the weights; the free term was
	// never scaled and is left out of the loop.
	for( int i = 0; i < FeatureCount; i++ ) {
		w[static_cast<size_t>( i )] *= Scale;
	}
	CTraining training;
	training.Samples = static_cast<int>( samples.size() );
	int right = 0;
	for( const CSample& sample : samples ) {
		// A score above 0 means a probability above 0.5, and exactly 0 counts as across. The
		// accuracy is that on the training samples themselves.
		right += ( Score( w, sample.Features ) > 0 ? 1 : 0 ) == sample.Parallel ? 1 : 0;
	}
	training.Accuracy = samples.empty() ? 0 : right / n;
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	model->SetWeights( 2, FeatureCount, Twk::CArray<double>( w.begin(), w.end() ) );
	training.Model = Twk::CPtr<Orlix::IModel>( model.Ptr() );
	return training;
}

} // namespace

void InstallMergeDirectionModel( const Twk::CPtr<Orlix::IModel>& model )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	const std::vector<uint8_t> bytes = Image::SaveModelRecord( model.Ptr() );
	{
		Twk::CFile file( Twk::FileSystem::Merge( folder, u"Image.TextSizeFinder.MergeDirectionClassifier.imodel" ),
			Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( bytes.data(), bytes.size() );
	}
	// Set before the release, so that the models loaded next are sought in the new folder.
	Twk::SetSetting( Image::Setup::Section, u"PatternsFolders", folder );
	ReleaseModels();
}

void UninstallMergeDirectionModel()
{
	// Drops the setting altogether; a value it had before the install does not come back.
	Twk::RemoveSetting( Image::Setup::Section, u"PatternsFolders" );
	ReleaseModels();
}

void PageLetters( Image::IImage* image, Twk::CArray<Image::CLetterArea>& dark, Twk::CArray<Image::CLetterArea>& light )
{
	Image::CLetterAreasBuilder builder( image );
	builder.Build();
	KeepLetters( builder.BlackAreas(), dark );
	Twk::CArray<Image::CLetterArea> white;
	KeepLetters( builder.WhiteAreas(), white );
	// The holes of black letters are no white letters.
	light.clear();
	for( const Image::CLetterArea& area : white ) {
		const bool hole = std::any_of( dark.begin(), dark.end(), [&area]( const Image::CLetterArea& letter ) {
			// Strictly inside on all four sides; a shared edge makes no hole. dark holds only
			// letters within the size limits, so a white letter on a black block with a side over
			// 160 is not struck out by that block.
			return letter.left < area.left && area.right < letter.right && letter.top < area.top && area.bottom < letter.bottom;
		} );
		if( !hole ) {
			light.push_back( area );
		}
	}
}

const CTraining& Trained()
{
	// The first call installs and uninstalls a placeholder, which also drops a model installed
	// earlier, so ask for the training before installing. Later calls return the same result.
	static const CTraining training = Train();
	return training;
}

} // namespace MergeDirectionSurrogate
