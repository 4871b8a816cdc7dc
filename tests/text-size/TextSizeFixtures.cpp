#include "tests/text-size/TextSizeFixtures.h"

#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/module/Settings.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Settings.h"

#include "tests/support/MergeDirectionSurrogate.h"
#include "tests/text-merger/MergerFixtures.h"
#include "tests/transform/TransformFixtures.h"

namespace TextSizeTests {

namespace {

void WriteModel( const Twk::CUnicodeString& folder, const char16_t* name, const Orlix::IModel* model )
{
	const std::vector<uint8_t> bytes = Image::SaveModelRecord( model );
	Twk::CFile file( Twk::FileSystem::Merge( folder, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	file.Write( bytes.data(), bytes.size() );
}

void ReleaseModels()
{
	Image::CreateObject<Image::IPatternsReleaser>( u"Image.TolvarenCorePatternsReleaser" )->ReleasePatternsManager();
}

} // namespace

void InstallModels( const Twk::CPtr<Orlix::IModel>& mergeDirection, const Twk::CPtr<Orlix::IModel>& line )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	WriteModel( folder, u"Image.TextSizeFinder.MergeDirectionClassifier.imodel", mergeDirection.Ptr() );
	WriteModel( folder, u"Image.ConnectedComponentsClassifier.imodel", line.Ptr() );
	Twk::SetSetting( Image::Setup::Section, u"PatternsFolders", folder );
	ReleaseModels();
}

void UninstallModels()
{
	MergeDirectionSurrogate::UninstallMergeDirectionModel();
}

Twk::CPtr<Orlix::IModel> FixedLineModel( double probability )
{
	return Twk::CPtr<Orlix::IModel>( new MergerTests::CFixedAnswerModel( 1 - probability ) );
}

Twk::CPtr<Image::CTextSizeFinder> FinderWithLineProbability( double probability )
{
	return Twk::CPtr<Image::CTextSizeFinder>( new Image::CTextSizeFinder( FixedLineModel( probability ) ) );
}

Twk::CPtr<Image::IImage> PageImage( const RenderedPages::CRenderedPage& page, bool gray )
{
	if( gray ) {
		const cv::Mat mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
		return TransformTests::RasterImage( mat.clone() );
	}
	const cv::Mat mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) );
	return TransformTests::BlackWhiteImage( mat );
}

} // namespace TextSizeTests
