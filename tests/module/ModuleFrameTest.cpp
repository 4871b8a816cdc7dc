// The module frame of a linked library: creation by name with the checked cast,
// and the two small process-wide services.
#include "image/module/Module.h"
#include "image/module/ProcessingServices.h"

#include "framework/Module.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class IUnrelated : public virtual Twk::IObject {
public:
	virtual void Nothing() = 0;
};

TEST( ModuleFrameTest, ModuleIsRegisteredWithItsHandle )
{
	EXPECT_NE( Image::CurrentModuleHandle(), nullptr );
	EXPECT_NE( Image::CurrentModuleHandle(), Twk::GetMainModuleHandle() );
	const auto modules = Twk::GetRegisteredModules();
	EXPECT_NE( std::find( modules.begin(), modules.end(), Image::CurrentModuleHandle() ), modules.end() );
	EXPECT_TRUE( Twk::IsResourceModule( Image::CurrentModuleHandle() ) );
}

TEST( ModuleFrameTest, CreationByNameCastsOrRaisesTheInternalError )
{
	auto interrupt = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" );
	EXPECT_NE( interrupt, nullptr );
	EXPECT_INTERNAL_ERROR( Image::CreateObject<IUnrelated>( u"Image.ImageProcessingInterrupt" ) );
	EXPECT_CHECK_ERROR( Image::CreateObject<IUnrelated>( u"Image.NoSuchClass" ), Twk::ERR_UNKNOWN_CLASS_NAME );
}

bool AnswerFalse()
{
	return false;
}

TEST( ModuleFrameTest, InterruptCallbackIsSharedThroughEveryReference )
{
	auto first = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" );
	auto second = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" );
	EXPECT_TRUE( second->ShouldContinue() );
	first->SetCallback( &AnswerFalse );
	EXPECT_FALSE( second->ShouldContinue() );
	first->SetCallback( nullptr );
	EXPECT_TRUE( second->ShouldContinue() );
}

TEST( ModuleFrameTest, IppInitialisationGivesOneStatusToEveryThread )
{
	std::vector<std::thread> threads;
	std::atomic<int> failures{ 0 };
	for( int i = 0; i < 8; i++ ) {
		threads.emplace_back( [&failures] {
			if( Image::CreateObject<Image::IIppInit>( u"Image.IppInit" )->Initialize() != 0 ) {
				failures++;
			}
		} );
	}
	for( auto& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( failures.load(), 0 );
}

} // namespace
