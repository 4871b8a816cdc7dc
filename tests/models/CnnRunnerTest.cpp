// The CNN runner over storages of the CNN module: named float inputs, the
// batch rule, runs, outputs as independent copies, reused source blobs, image
// inputs through the model's filler, and runners of two threads at once.
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "image/module/ErrorIds.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

using Image::Cnn::CImageRunner;
using Image::Cnn::CInputDims;
using Image::Cnn::CRunner;

// Feeds inputs to runners over small networks, runs them and compares the outputs with numbers
// worked out beforehand. Setting an input fills a source blob of the storage and closes the
// outputs; Run computes, after which GetOutput hands out copies. The storage is the shared state:
// runners over it use the same blobs, and a runner holds the storage's run section from its first
// input until it runs or is reset. The page tests leave the network out and call the filler
// directly.
Twk::CPtr<Image::Cnn::IStorage> TwoInputStorage()
{
	return Image::CreateCnnStorage( *ModelsTest::TwoInputNetwork() );
}

Twk::CPtr<Image::Cnn::IStorage> ExampleStorage()
{
	// With scale 1/255 and shift 0 a byte of 255 becomes 1 and a byte of 0 stays 0.
	const Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> filler = Image::Cnn::CreateImageFiller( 3, 1.f / 255, 0.f );
	return Image::CreateCnnStorage( *ExamplePatterns::CreateNetwork(), filler.Ptr() );
}

// Sets "a" (objects of two values) and "b" (objects of three values).
void SetBoth( CRunner& runner, const Twk::CArray<Twk::CArray<float>>& a, const Twk::CArray<Twk::CArray<float>>& b )
{
	// The first dimension is the number of objects, the last the values of each: { { 1, 2 }, { 3,
	// 4 } } gives 2, 1, 1, 2. Both arrays need the same number of objects, or the second call is
	// refused.
	runner.SetInput( "a", a, CInputDims{ static_cast<int>( a.size() ), 1, 1, 2 } );
	runner.SetInput( "b", b, CInputDims{ static_cast<int>( b.size() ), 1, 1, 3 } );
}

TEST( CnnRunnerTest, RunsOnFloatInputsAndHandsOutIndependentCopies )
{
	const Twk::CPtr<Image::Cnn::IStorage> storage = TwoInputStorage();
	CRunner runner( storage.Ptr() );
	// Reading before the first run is an error, while an unknown name after a run just gives null,
	// as checked below.
	EXPECT_INTERNAL_ERROR( runner.GetOutput( "outA" ) );
	SetBoth( runner, { { 1, 2 }, { 3, 4 } }, { { 5, 6, 7 }, { 8, 9, 10 } } );
	runner.Run( false );
	// 0.5 + 1 x + 2 y for each object; the second dense layer picks the ends.
	EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 5.5f, 11.5f } ) );
	// The objects { 5, 6, 7 } and { 8, 9, 10 } keep their first and last values, and the two
	// results follow each other in one flat vector.
	EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outB" ) ), ( std::vector<float>{ 5, 7, 8, 10 } ) );
	EXPECT_EQ( runner.GetOutput( "da" ), nullptr );
	EXPECT_EQ( runner.GetOutput( "no such output" ), nullptr );

	Twk::CPtr<Orlix::CDnnBlob> first;
	runner.GetOutput( first, "outA" );
	const float changed[] = { -1 };
	// This overwrites 5.5 in the copy. If the runner handed out its own blob, the next read would
	// give -1 for the first object.
	first->SetObjectData( 0, changed );
	EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 5.5f, 11.5f } ) );
	EXPECT_EQ( first->GetObjectCount(), 2 );
}

TEST( CnnRunnerTest, InputRulesOfOneRun )
{
	const Twk::CPtr<Image::Cnn::IStorage> storage = TwoInputStorage();
	// The sink is taken from the storage itself, so its null blob shows that the network did not
	// run. That check has to come first, because later blocks run the same storage and fill the
	// sink.
	Orlix::CSinkLayer* sink = storage->GetSinkLayer( "outA" );
	{
		// One of two inputs set: nothing runs.
		CRunner runner( storage.Ptr() );
		runner.SetInput( "a", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } );
		EXPECT_INTERNAL_ERROR( runner.Run( false ) );
		EXPECT_EQ( sink->GetBlob(), nullptr );
	}
	{
		// Batches 1 then 2.
		CRunner runner( storage.Ptr() );
		runner.SetInput( "a", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } );
		// The first input fixed the batch at one object, so two objects are refused here already
		// and not in Run.
		EXPECT_INTERNAL_ERROR( runner.SetInput( "b", { { 1, 2, 3 }, { 4, 5, 6 } }, CInputDims{ 2, 1, 1, 3 } ) );
	}
	{
		// The same input twice: the second replaces the first.
		CRunner runner( storage.Ptr() );
		SetBoth( runner, { { 1, 2 } }, { { 1, 2, 3 } } );
		runner.SetInput( "a", { { 10, 20 } }, CInputDims{ 1, 1, 1, 2 } );
		runner.Run( false );
		// 0.5 + 10 + 2 * 20 = 50.5; the replaced { 1, 2 } would have given 5.5.
		EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 50.5f } ) );
		// A new input makes the outputs unreadable until the next run.
		runner.SetInput( "a", { { 1, 1 } }, CInputDims{ 1, 1, 1, 2 } );
		EXPECT_INTERNAL_ERROR( runner.GetOutput( "outA" ) );
		// After a run the batch is free again.
		runner.SetInput( "b", { { 1, 2, 3 } }, CInputDims{ 1, 1, 1, 3 } );
		runner.Run( false );
		// The refused read did not drop the pending input: { 1, 1 } gives 0.5 + 1 + 2 = 3.5.
		EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 3.5f } ) );
		// The batch grows from one object to three on the same runner, and the results keep the
		// order of the objects: 0.5, then 0.5 + 2, then 0.5 + 1.
		SetBoth( runner, { { 0, 0 }, { 0, 1 }, { 1, 0 } }, { { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 } } );
		runner.Run( false );
		EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 0.5f, 2.5f, 1.5f } ) );
	}
	struct CCase {
		const char* Name;
		std::function<void( CRunner& )> Set;
	};
	// Each row breaks one rule. Dimensions 1, 1, 1, 2 ask for one buffer of two floats, so a
	// buffer of three, or one buffer for two objects, does not fit.
	const CCase cases[] = {
		{ "empty name", []( CRunner& r ) { r.SetInput( "", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } ); } },
		{ "unknown name", []( CRunner& r ) { r.SetInput( "c", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } ); } },
		{ "sink name", []( CRunner& r ) { r.SetInput( "outA", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } ); } },
		{ "buffer of another length", []( CRunner& r ) { r.SetInput( "a", { { 1, 2, 3 } }, CInputDims{ 1, 1, 1, 2 } ); } },
		{ "buffers of another count", []( CRunner& r ) { r.SetInput( "a", { { 1, 2 } }, CInputDims{ 2, 1, 1, 2 } ); } },
		{ "no objects", []( CRunner& r ) { r.SetInput( "a", {}, CInputDims{ 0, 1, 1, 2 } ); } },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		// A new runner for each row keeps a batch or an input of an earlier row from causing the
		// error.
		CRunner runner( storage.Ptr() );
		EXPECT_INTERNAL_ERROR( test.Set( runner ) );
	}
	EXPECT_INTERNAL_ERROR( CRunner( nullptr ) );
	// A storage without a network.
	CRunner empty( Twk::CheckedCast<Image::Cnn::IStorage>( Image::Cnn::CreateStorage() ).Ptr() );
	// The runner can be built over such a storage; the error comes with the first input.
	EXPECT_INTERNAL_ERROR( empty.SetInput( "a", { { 1, 2 } }, CInputDims{ 1, 1, 1, 2 } ) );
}

TEST( CnnRunnerTest, SourceBlobsOfEqualShapeAreReused )
{
	const Twk::CPtr<Image::Cnn::IStorage> storage = TwoInputStorage();
	CRunner runner( storage.Ptr() );
	SetBoth( runner, { { 1, 2 } }, { { 1, 2, 3 } } );
	runner.Run( false );
	// Bare addresses are kept to tell whether the next round writes into the same blobs or makes
	// new ones.
	const Orlix::CDnnBlob* a = storage->GetSourceLayer( "a" )->GetBlob().Ptr();
	const Orlix::CDnnBlob* outA = storage->GetSinkLayer( "outA" )->GetBlob().Ptr();
	SetBoth( runner, { { 3, 4 } }, { { 1, 2, 3 } } );
	runner.Run( false );
	EXPECT_EQ( storage->GetSourceLayer( "a" )->GetBlob().Ptr(), a );
	EXPECT_EQ( storage->GetSinkLayer( "outA" )->GetBlob().Ptr(), outA );
	// The blobs are the old ones but their contents are new: 0.5 + 3 + 2 * 4 = 11.5, where the
	// first round gave 5.5.
	EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 11.5f } ) );
	SetBoth( runner, { { 3, 4 }, { 0, 0 } }, { { 1, 2, 3 }, { 1, 2, 3 } } );
	// Two objects no longer fit the blob of one, so the source blob is replaced when the input is
	// set, before any run.
	EXPECT_NE( storage->GetSourceLayer( "a" )->GetBlob().Ptr(), a );
	runner.Run( true );
	// The clean-up of a large-pool run leaves the outputs readable.
	EXPECT_EQ( storage->GetSourceLayer( "a" )->GetBlob(), nullptr );
	EXPECT_EQ( ModelsTest::Values( runner.GetOutput( "outA" ) ), ( std::vector<float>{ 11.5f, 0.5f } ) );
}

TEST( CnnRunnerTest, ImageInputsGoThroughTheModelsFiller )
{
	const Twk::CPtr<Image::Cnn::IStorage> storage = ExampleStorage();
	const Twk::CPtr<Image::IImage> image = ModelsTest::RgbImage( 4, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y ); } );
	// The third argument changes the pattern, so the two images differ and a mix-up of objects in
	// the batch can show.
	const Twk::CPtr<Image::IImage> other = ModelsTest::RgbImage( 4, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y, 90 ); } );
	CImageRunner runner( storage.Ptr() );
	runner.SetImageInput( image.Ptr() );
	runner.Run( false );
	const ModelsTest::CExampleOutputs expected = ModelsTest::ExpectedExampleOutputs( *image );
	ModelsTest::ExpectNear( ModelsTest::Values( runner.GetOutput( "ProbsOutput" ) ), expected.Probs );
	ModelsTest::ExpectNear( ModelsTest::Values( runner.GetOutput( "ConfOut" ) ), expected.Conf );
	ModelsTest::ExpectNear( ModelsTest::Values( runner.GetOutput( "XyMeanOut" ) ), expected.XyMean );
	EXPECT_EQ( storage->GetMainSinkLayer()->GetName(), "ProbsOutput" );

	// A batch of two images gives each its own object.
	runner.SetImagesInput( { image, other }, "in" );
	runner.Run( false );
	// The output of a batch is one flat vector, object after object, so the expected values are
	// those of the first image followed by those of the second.
	std::vector<float> both = expected.XyMean;
	const std::vector<float> second = ModelsTest::ExpectedExampleOutputs( *other ).XyMean;
	both.insert( both.end(), second.begin(), second.end() );
	ModelsTest::ExpectNear( ModelsTest::Values( runner.GetOutput( "XyMeanOut" ) ), both );
	// A new input of two objects: the outputs go, and one object is no batch of it.
	runner.SetImagesInput( { image, other }, "in" );
	EXPECT_INTERNAL_ERROR( runner.GetOutput( "XyMeanOut" ) );
	EXPECT_INTERNAL_ERROR( runner.SetImageInput( image.Ptr() ) );

	struct CCase {
		const char* Name;
		std::function<void( CImageRunner& )> Set;
	};
	const Twk::CPtr<Image::IImage> wide = ModelsTest::RgbImage( 5, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y ); } );
	// The lambdas refer to the images by reference, so the images have to be declared before this
	// table and outlive the loop over it.
	const CCase cases[] = {
		{ "no image", []( CImageRunner& r ) { r.SetImagesInput( {}, "in" ); } },
		{ "null image", [&]( CImageRunner& r ) { r.SetImagesInput( { image, nullptr }, "in" ); } },
		{ "empty name", [&]( CImageRunner& r ) { r.SetImagesInput( { image }, "" ); } },
		{ "images of other shapes", [&]( CImageRunner& r ) { r.SetImagesInput( { image, wide }, "in" ); } },
		{ "an input without filler", [&]( CImageRunner& r ) { r.SetImagesInput( { image }, "sigmoid" ); } },
		{ "an image the dense layer does not take", [&]( CImageRunner& r ) {
			 // Setting and running share one callback, so the row holds whichever of the two calls
			 // refuses the image of 5 by 4 pixels.
			 r.SetImageInput( wide.Ptr() );
			 r.Run( false );
		 } },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		CImageRunner fresh( storage.Ptr() );
		EXPECT_INTERNAL_ERROR( test.Set( fresh ) );
	}
	// Blobs beyond the engine's limit are refused before any allocation.
	const Twk::CPtr<Image::IImage> huge =
		Image::GetImagesCreator()->CreateBlankImage( Image::MaxImageSide, Image::MaxImageSide, 300, Image::CBlankImageColor{}, Image::ICT_Color );
	CImageRunner fresh( storage.Ptr() );
	// Too large an image is a check error with an id of its own, unlike the misuse above, which
	// raises internal errors.
	EXPECT_CHECK_ERROR( fresh.SetImageInput( huge.Ptr() ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
}

// A page of brightness( x, y ) (0 black, 255 white) as an image of the colour
// type: gray levels are ink densities, runs are the pixels below 128.
Twk::CPtr<Image::IImage> PageImage( Image::TImageColorType colorType, int width, int height, const std::function<int( int x, int y )>& brightness )
{
	if( colorType == Image::ICT_Color ) {
		return ModelsTest::RgbImage( width, height, [&]( int x, int y ) {
			const auto value = static_cast<uint8_t>( brightness( x, y ) );
			return Image::CRGBColor{ value, value, value };
		} );
	}
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( width, height, 300, colorType, 1 );
	for( int y = 0; y < height; y++ ) {
		if( colorType == Image::ICT_Gray ) {
			const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
			Image::CGrayColor* line = writer->GetLineBuffer( y );
			for( int x = 0; x < width; x++ ) {
				// Gray levels count ink, so the scale turns round: brightness 255 is stored as 0
				// and brightness 0 as 255.
				line[x] = static_cast<Image::CGrayColor>( 255 - brightness( x, y ) );
			}
			writer->ReleaseLine( y );
			continue;
		}
		const Twk::CPtr<Image::IRLEImageWriter> writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
		Image::CRleStroke* line = writer->GetLineBuffer( y );
		Image::CRleStroke* end = line;
		for( int x = 0; x < width; x++ ) {
			// Pixels of 128 and above are paper and belong to no run.
			if( brightness( x, y ) >= 128 ) {
				continue;
			}
			const int start = x;
			// The run is half open: dark pixels 3, 4 and 5 give the stroke { 3, 6 }. The loop
			// stops on a light pixel or at the width, so the x++ of the outer loop skips nothing
			// dark.
			while( x < width && brightness( x, y ) < 128 ) {
				x++;
			}
			*end++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*end++ = Image::RleTerminator;
		// The end passed here lies behind the terminator, which a row without ink gets too, as its
		// sole entry.
		writer->CommitLine( y, end );
		writer->ReleaseLine( y );
	}
	return image;
}

std::vector<float> Filled( Image::IImage& image, int channels )
{
	// Scale 1/255 and shift -0.5 put black at -0.5 and white at 0.5.
	const Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> filler = Image::Cnn::CreateImageFiller( channels, 1.f / 255, -0.5f );
	const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
	Orlix::CBlobDesc desc;
	// The filler decides the shape, so the description must be filled in before the blob is
	// created from it.
	filler->DescribeBlob( desc, Twk::CSize( info->GetWidth(), info->GetHeight() ), 1 );
	const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( *Orlix::GetDefaultMathEngine(), Orlix::CT_Float, desc );
	filler->FillObject( &image, 0, *blob );
	return ModelsTest::Values( blob );
}

TEST( CnnRunnerTest, TheModulesFillerSeesAPageAlikeInEveryColourType )
{
	// Strokes of ink on a white page with a gray smudge, and the page's black-white form.
	const auto page = []( int x, int y ) {
		// Ink falls on blocks three pixels wide and four high, one block in three along a row, and
		// each seventh row stays free of it. Row 0 therefore has ink at x 0 to 2 and paper from x
		// 3.
		if( ( x / 3 + y / 4 ) % 3 == 0 && y % 7 != 6 ) {
			return 0;
		}
		// The smudge darkens to the right and downwards, from 250 at (31, 0) to 255 - 5 * 26 = 125
		// at (40, 16). That corner is its one pixel below 128, so both sides of the threshold
		// occur and no value leaves the byte range.
		return x > 30 ? 255 - 5 * ( y + x - 30 ) : 255;
	};
	// Runs cannot hold gray, so the black-white image is compared with colour and gray images of
	// this thresholded page, not of the page itself.
	const auto blackWhite = [&]( int x, int y ) { return page( x, y ) < 128 ? 0 : 255; };
	constexpr int width = 41;
	constexpr int height = 17;
	for( const int channels : { 1, 3 } ) {
		SCOPED_TRACE( channels );
		const std::vector<float> rgb = Filled( *PageImage( Image::ICT_Color, width, height, page ), channels );
		ModelsTest::ExpectNear( Filled( *PageImage( Image::ICT_Gray, width, height, page ), channels ), rgb );
		// White is the top of the scale, black its bottom.
		EXPECT_FLOAT_EQ( rgb.front(), 0.f - 0.5f );
		// The channels of a pixel lie side by side, so this index is the first channel of pixel 3
		// in row 0, the first white one: index 3 for one channel, 9 for three.
		EXPECT_FLOAT_EQ( rgb[static_cast<size_t>( channels ) * 3], 0.5f );
		const std::vector<float> runs = Filled( *PageImage( Image::ICT_BlackWhite, width, height, blackWhite ), channels );
		ModelsTest::ExpectNear( runs, Filled( *PageImage( Image::ICT_Color, width, height, blackWhite ), channels ) );
		ModelsTest::ExpectNear( runs, Filled( *PageImage( Image::ICT_Gray, width, height, blackWhite ), channels ) );
	}
}

TEST( CnnRunnerTest, RunnersOfTwoThreadsRunTheirOwnStorages )
{
	const Twk::CPtr<Image::IImage> image = ModelsTest::RgbImage( 4, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y, 7 ); } );
	// The image is prepared before the threads start, since both then read it at the same time.
	image->PrepareForConcurrentReading();
	const std::vector<float> expected = ModelsTest::ExpectedExampleOutputs( *image ).Probs;
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	ExamplePatterns::FolderPackage().WriteFolder( folder );
	ModelsTest::CTestCache cache( [&]( Drennix::CModelDataLocator& locator ) { locator.AddPackage( folder, u"" ); } );
	// Both vectors have their full size before the threads start, and a thread writes just its own
	// index, so they need no lock.
	std::vector<std::vector<float>> results( 2 );
	std::vector<const void*> storages( 2 );
	// Both storages alive at once: a storage released by a thread that is done
	// may give its address to the other thread's.
	std::latch loaded( 2 );
	const auto work = [&]( size_t index ) {
		Twk::CPtr<const Twk::IObject> object;
		cache.GetOrLoad( object, ExamplePatterns::CnnModelName, Image::CreateFileReaderLoader( &Image::LoadSerializedObject ), 0 );
		const Twk::CPtr<Image::Cnn::IStorage> storage = Image::CastModelObject<Image::Cnn::IStorage>( object );
		storages[index] = storage.Ptr();
		loaded.arrive_and_wait();
		for( int run = 0; run < 50; run++ ) {
			CImageRunner runner( storage.Ptr() );
			runner.SetImageInput( image.Ptr() );
			// Odd runs use the clean-up of the large pool, so runs with it and without it
			// alternate on one storage.
			runner.Run( run % 2 == 1 );
			results[index] = ModelsTest::Values( runner.GetOutput( "ProbsOutput" ) );
		}
		cache.ReleaseUnused();
	};
	std::thread first( work, 0 );
	std::thread second( work, 1 );
	first.join();
	second.join();
	// Both threads asked the cache for the same name, and each must have been given a storage of
	// its own.
	EXPECT_NE( storages[0], storages[1] );
	for( const std::vector<float>& result : results ) {
		ModelsTest::ExpectNear( result, expected );
	}
}

TEST( CnnRunnerTest, ThreadsSharingOneStorageTakeTurns )
{
	// One network, four threads, each feeding its own image: every run must
	// read its own input and hand back its own outputs.
	const Twk::CPtr<Image::Cnn::IStorage> storage = ExampleStorage();
	constexpr int threadCount = 4;
	std::vector<Twk::CPtr<Image::IImage>> images;
	std::vector<std::vector<float>> expected;
	for( int t = 0; t < threadCount; t++ ) {
		// The patterns are shifted by 0, 40, 80 and 120, which gives each thread an image of its
		// own to recognise its outputs by.
		images.push_back( ModelsTest::RgbImage( 4, 4, [t]( int x, int y ) { return ModelsTest::Pattern( x, y, 40 * t ); } ) );
		images.back()->PrepareForConcurrentReading();
		expected.push_back( ModelsTest::ExpectedExampleOutputs( *images.back() ).XyMean );
	}
	// One counter for each thread, written by that thread alone and read after the joins.
	std::vector<int> wrong( threadCount, 0 );
	std::latch start( threadCount );
	std::vector<std::thread> threads;
	for( int t = 0; t < threadCount; t++ ) {
		threads.emplace_back( [&, t] {
			start.arrive_and_wait();
			for( int run = 0; run < 40; run++ ) {
				CImageRunner runner( storage.Ptr() );
				runner.SetImageInput( images[static_cast<size_t>( t )].Ptr() );
				// Runs 2, 5 and so on up to 38 clean up the pool, 13 of the 40, so other threads
				// also meet a storage whose source blobs were just dropped.
				runner.Run( run % 3 == 2 );
				const std::vector<float> values = ModelsTest::Values( runner.GetOutput( "XyMeanOut" ) );
				for( size_t i = 0; i < values.size(); i++ ) {
					if( std::abs( values[i] - expected[static_cast<size_t>( t )][i] ) > 1e-4f ) {
						wrong[static_cast<size_t>( t )]++;
						// Leaving the loop at the first wrong value counts a bad run once, however
						// many of its values differ.
						break;
					}
				}
			}
		} );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( wrong, std::vector<int>( threadCount, 0 ) );
	// A runner that set an input holds the turn until it runs or is reset.
	CImageRunner holder( storage.Ptr() );
	holder.SetImageInput( images[0].Ptr() );
	// Whether another thread may take the storage's run lock now.
	const auto freeForOthers = [&] {
		bool free = false;
		// The question needs a second thread, because the calling thread may itself hold the lock.
		// The join comes before the return, so the answer is written by then.
		std::thread other( [&] {
			free = storage->GetRunSection().try_lock();
			if( free ) {
				storage->GetRunSection().unlock();
			}
		} );
		other.join();
		return free;
	};
	EXPECT_FALSE( freeForOthers() );
	// Resetting gives the turn back without a run.
	holder.ResetInputs();
	EXPECT_TRUE( freeForOthers() );
}

} // namespace
