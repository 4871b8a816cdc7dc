// The creation of an image document from an image, and the opening of a
// folder that holds one.
//
// Entries are written in an order that keeps the folder safe from crashes:
// the parameters entry last, after the pages, the preview, the converters and
// the auxiliary objects, so that a folder whose creation did not end holds no
// parameters entry, which OpenFolder refuses. A folder that holds a document
// keeps it until the new one, built beside it, takes its place whole.
#include "image/model/ImageSize.h"
#include "image/color/ImageColorityAdjuster.h"
#include "image/document/ComponentFiles.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/RootMetadata.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ImageFileFormat.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"
#include "framework/FaultPoints.h"
#include "framework/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Image {

namespace {

const Twk::CUnicodeString IsPhotoEntryName( u"isPhoto" );

bool ModeHas( const ICreateDocumentMode& mode, uint32_t bit )
{
	return ( mode.GetAttributes() & bit ) != 0;
}

// Guards the replaceable source of the memory status, which one thread may set while another is
// creating a document.
std::mutex memoryStatusSection;
// A static inside the function is built on first use, so a source can be set even during the
// static initialization of another unit.
std::function<CPhysicalMemoryStatus()>& MemoryStatusSource()
{
	static std::function<CPhysicalMemoryStatus()> source;
	return source;
}

// One clock per thread: steps are reported to the clock set on the thread that creates the
// document, and creations on other threads do not mix with them.
thread_local ICreationStepClock* stepClock = nullptr;

} // namespace

// Memory status and step clock

CPhysicalMemoryStatus ReadPhysicalMemoryStatus()
{
	CPhysicalMemoryStatus status;
	// The "e" in the mode closes the descriptor on exec, so a child process does not inherit it.
	FILE* file = std::fopen( "/proc/meminfo", "re" );
	if( file == nullptr ) {
		return status;
	}
	char line[256];
	while( std::fgets( line, sizeof( line ), file ) != nullptr ) {
		unsigned long long kib = 0;
		if( std::sscanf( line, "MemTotal: %llu kB", &kib ) == 1 ) {
			// The file gives the amounts in units of 1024 bytes, while the status is kept in
			// bytes.
			status.Total = kib * 1024;
		} else if( std::sscanf( line, "MemAvailable: %llu kB", &kib ) == 1 ) {
			status.Available = kib * 1024;
		}
	}
	std::fclose( file );
	return status;
}

void SetPhysicalMemoryStatusSource( std::function<CPhysicalMemoryStatus()> source )
{
	const std::lock_guard<std::mutex> guard( memoryStatusSection );
	MemoryStatusSource() = std::move( source );
}

static CPhysicalMemoryStatus CurrentPhysicalMemoryStatus()
{
	std::function<CPhysicalMemoryStatus()> source;
	{
		const std::lock_guard<std::mutex> guard( memoryStatusSection );
		// The source is copied under the lock and called outside it, so a slow source blocks
		// nobody, and one that calls SetPhysicalMemoryStatusSource does not deadlock.
		source = MemoryStatusSource();
	}
	return source ? source() : ReadPhysicalMemoryStatus();
}

// True when less than an eighth of the memory, or less than 64 MiB, is available. With 16 GiB in
// total the limit is 2 GiB; with 256 MiB an eighth would be 32 MiB, so the 64 MiB reserve applies.
// A status of zeros gives 0 < 64 MiB and so asks for a flush.
bool ShouldFlushEntries( const CPhysicalMemoryStatus& status )
{
	constexpr uint64_t MinimumReserve = uint64_t( 64 ) << 20;
	return status.Available < std::max( status.Total / 8, MinimumReserve );
}

// The clock is not owned: the caller has to keep it alive until it sets another one or null on the
// same thread. Null turns the reports off.
void SetCreationStepClock( ICreationStepClock* clock )
{
	stepClock = clock;
}

void MarkCreationStep( const char* step )
{
	if( stepClock != nullptr ) {
		stepClock->StepDone( step );
	}
}

// Opening

void CImageDocumentImpl::CreateFromImage( IImage* image, IImage* bwImage, const ICreateDocumentMode* mode, const Twk::CUnicodeString& folderName,
	ICoordinatesConverter* sourceConverter, bool ignoreInfoData, bool chromaOddColumn, bool chromaOddRow )
{
	TWK_ASSERT( !open );
	TWK_ASSERT( mode != nullptr );
	bool generated = false;
	const Twk::CUnicodeString folder = MakeTemporaryPath( folderName, generated );
	// A folder whose path was generated here is temporary even if the mode does not say so,
	// because the caller did not name it.
	BindFolder( folder, generated || ModeHas( *mode, CDMB_TemporaryFolder ) );
	CDocumentFolderLock lock( folderMutex );
	BuildFromImage( image, bwImage, mode, sourceConverter, ignoreInfoData, chromaOddColumn, chromaOddRow );
	// The document is marked open only once the build has ended, so a build that fails does not
	// leave it looking usable.
	MarkOpen();
	TWK_ASSERT( IsConsistent() );
	lock.Release();
}

bool CImageDocumentImpl::OpenFolder( const Twk::CUnicodeString& path, bool deleteOnRelease )
{
	TWK_ASSERT( !open );
	TWK_ASSERT( !path.IsEmpty() );
	BindFolder( path, deleteOnRelease );
	CDocumentFolderLock lock( folderMutex );
	// Builds left beside the document by an interrupted creation are removed under the folder lock
	// and before any entry is read.
	RemoveLeftoverBuilds( path );
	if( !LoadEntries() ) {
		KeepRefusedFolder();
		lock.Release();
		return false;
	}
	MarkOpen();
	TWK_ASSERT( IsConsistent() );
	lock.Release();
	return true;
}

bool CImageDocumentImpl::LoadEntries()
{
	if( !TakeUpParameters() ) {
		return false;
	}
	// The stored values come from disk, so they are checked before anything is computed from them.
	// A resolution of 0 is accepted, as is a threshold from -1 to 255.
	if( params->PageSize.cx <= 0 || params->PageSize.cy <= 0 || params->PageResolution < 0 || params->WorkingResolution < 0
		|| params->BinarizationThreshold < -1 || params->BinarizationThreshold > 255 ) {
		return false;
	}
	// Only the presence of the black-white page is noted here; the page itself is not read yet.
	hasBlackWhiteEntry = Twk::FileSystem::AccessFile( EntryPath( BwPageEntryName ) );
	TWK_ASSERT( blackWhitePage == nullptr );
	LoadGrayComponent();
	LoadColorComponents();
	// A document needs at least one source for its page: a black-white entry or a gray component.
	// Colour components without the gray one do not suffice.
	if( !hasBlackWhiteEntry && grayComponent == nullptr ) {
		return false;
	}
	BuildPageImages();
	if( params->Has( DPB_HasPreview ) ) {
		preview = ReadPreview();
		// The parameters promise a preview, so its absence means an incomplete document, and the
		// folder is refused.
		if( preview == nullptr ) {
			return false;
		}
	}
	TWK_ASSERT( !propertiesLoaded && !metadataLoaded );
	return true;
}

// The pipeline

void CImageDocumentImpl::InitializeMetadata( IImage* image, const ICreateDocumentMode* mode, bool ignoreInfoData )
{
	// Held until the end of the method, so that it covers each object made here: the root is kept
	// in the document and outlives this call.
	const Twk::CMemoryManagerSwitcher onDefaultHeap;
	const Twk::CPtr<IMetadata> root = Twk::CreateObject<IMetadata>( u"Image.RootMetadata" );
	if( !ignoreInfoData ) {
		const Twk::CPtr<IMetadata> source = image->GetImageInfo()->GetMetadata();
		if( source != nullptr ) {
			root->CopyFrom( source.Ptr() );
		}
	}
	AddDocumentTag( root.Ptr() );
	const Twk::CPtr<CMetadataEntry> isPhoto( new CMetadataEntry );
	// A forced kind wins over what the source says, and the photo bit is tested first, so it
	// prevails if both are set. Without either, the value copied from the source is reduced to 0
	// or 1; it has to be read before SetEntry below replaces it.
	if( ModeHas( *mode, CDMB_PhotoForced ) ) {
		isPhoto->SetIntegerValue( 1, MET_Byte );
	} else if( ModeHas( *mode, CDMB_NotPhotoForced ) ) {
		isPhoto->SetIntegerValue( 0, MET_Byte );
	} else {
		isPhoto->SetIntegerValue( IsNonZeroInt32Entry( root.Ptr(), IsPhotoEntryName ) ? 1 : 0, MET_Short );
	}
	root->SetEntry( IsPhotoEntryName, isPhoto.Ptr() );
	metadata = root;
}

void CImageDocumentImpl::SetChromaPhaseAttributes( bool chromaOddColumn, bool chromaOddRow )
{
	TWK_ASSERT( converters->PageChain != nullptr );
	// Both bits are cleared first, so that each early return below leaves them off and not at a
	// value from before.
	params->SetAttributes( DPB_OddChromaColumn | DPB_OddChromaRow, 0 );
	const ICoordinatesConverter& chain = *converters->PageChain;
	// The phase has meaning only for halved chroma and only while pixels map one to one. A
	// stretch, or a rotation that changes the page size, ends it here.
	if( !params->Has( DPB_HalvedChroma ) || chain.GetSourceSize() != chain.GetResultSize() ) {
		return;
	}
	// Where the first 2 by 2 block lands shows how the chroma pairs lie on the page. On a page 101
	// wide a left-right mirror sends columns 0 and 1 to 100 and 99, so the block starts at the odd
	// column 99; on a page 100 wide it starts at 98, which is even.
	const Twk::CRect mapped = chain.ForwardRect( Twk::CRect( 0, 0, 2, 2 ) );
	if( mapped.Width() != 2 || mapped.Height() != 2 ) {
		return;
	}
	const bool oddLeft = ( mapped.left & 1 ) != 0;
	const bool oddTop = ( mapped.top & 1 ) != 0;
	// Two odd shifts cancel out: the bit is set when exactly one of the mapped block and the
	// source's own chroma grid is odd. A block starting at column 99 sets it for an even source
	// grid and leaves it off for an odd one.
	if( oddLeft != chromaOddColumn ) {
		params->SetAttributes( 0, DPB_OddChromaColumn );
	}
	if( oddTop != chromaOddRow ) {
		params->SetAttributes( 0, DPB_OddChromaRow );
	}
}

void CImageDocumentImpl::BuildFromImage( IImage* sourceImage, IImage* bwImage, const ICreateDocumentMode* givenMode,
	ICoordinatesConverter* sourceConverter, bool ignoreInfoData, bool chromaOddColumn, bool chromaOddRow )
{
	// 1. Preconditions: a companion must match the image before anything is done.
	TWK_ASSERT( sourceImage != nullptr );
	const Twk::CPtr<IImageInfo> sourceInfo = sourceImage->GetImageInfo();
	TWK_ASSERT( sourceInfo->GetWidth() >= 1 && sourceInfo->GetHeight() >= 1 );
	if( bwImage != nullptr ) {
		const Twk::CPtr<IImageInfo> bwInfo = bwImage->GetImageInfo();
		TWK_ASSERT( bwImage->GetColorType() == ICT_BlackWhite );
		TWK_ASSERT( bwInfo->GetWidth() == sourceInfo->GetWidth() && bwInfo->GetHeight() == sourceInfo->GetHeight() );
		TWK_ASSERT( bwInfo->GetHorizontalResolution() == sourceInfo->GetHorizontalResolution()
			&& bwInfo->GetVerticalResolution() == sourceInfo->GetVerticalResolution() );
	}
	TWK_ASSERT( givenMode != nullptr );
	// 2.
	const Twk::CSize sourceSize = ImageSizeOf( *sourceImage );
	// Auxiliary objects may be added before creation, and they must fit the source, because the
	// steps transform them along with it. The same check is made on the finished page.
	for( const auto& [name, object] : auxiliaryCache ) {
		TWK_ASSERT( object->HasSize( sourceSize ) );
	}
	// 3, 4. Metadata and properties.
	InitializeMetadata( sourceImage, givenMode, ignoreInfoData );
	if( !ignoreInfoData ) {
		const Twk::CPtr<IPropertySet> sourceProperties = sourceInfo->GetProperties();
		if( sourceProperties != nullptr ) {
			properties->CopyFrom( sourceProperties.Ptr() );
		}
	}
	MarkCreationStep( "metadata" );
	// 5. Content classification; a raw page goes on with the reduced mode.
	const int outcome = ClassifyContent( sourceImage, givenMode );
	// Declared outside the branch because mode is a bare pointer and may point into it for the
	// rest of the method.
	Twk::CPtr<ICreateDocumentMode> reducedMode;
	const ICreateDocumentMode* mode = givenMode;
	if( outcome == CO_RawPage ) {
		CreateReducedDocumentMode( reducedMode, givenMode );
		mode = reducedMode.Ptr();
		params->SetAttributes( 0, DPB_RawPage );
	}
	MarkCreationStep( "classification" );
	// 6, 7.
	if( IsNonZeroInt32Entry( metadata.Ptr(), IsPhotoEntryName ) ) {
		params->SetAttributes( 0, DPB_Photo );
	}
	// The cast gives null for metadata of another class, and the file format then simply does not
	// count as a text-layer one.
	const CRootMetadata* root = dynamic_cast<const CRootMetadata*>( metadata.Ptr() );
	const bool textLayerFormat = root != nullptr && root->SourceFileFormat() == IFF_TextLayerDocument;
	if( !ModeHas( *mode, CDMB_NoTextLayer ) && ( textLayerFormat || HasPdfTextLayer( metadata.Ptr() ) ) ) {
		params->SetAttributes( 0, DPB_PdfWithTextLayer );
	}
	// 8. Storage bits.
	const bool sourceIsRaster = sourceImage->GetColorType() != ICT_BlackWhite;
	// Unlike the calls above, which only raise a bit, this one also clears it when the mode does
	// not ask for it.
	const auto setFromMode = [&]( uint32_t bit, bool value ) { params->SetAttributes( bit, value ? bit : 0 ); };
	setFromMode( DPB_HasPreview, ModeHas( *mode, CDMB_MakePreview ) );
	// The last of the three causes reads the text-layer bit, so it has to come after that bit is
	// settled above. It also looks at the colour type of the source as given, before the colority
	// adjustment can change it.
	setFromMode( DPB_CompressedComponents, ModeHas( *mode, CDMB_CompressedComponents ) || ModeHas( *mode, CDMB_WholeCompressedColor )
		|| ( ModeHas( *mode, CDMB_CompressedTextLayerComponents ) && sourceIsRaster && params->Has( DPB_PdfWithTextLayer ) ) );
	setFromMode( DPB_WholeColorComponent, ModeHas( *mode, CDMB_WholeCompressedColor ) );
	setFromMode( DPB_TiffBlackWhitePage, ModeHas( *mode, CDMB_BlackWhitePageAsFile ) );
	setFromMode( DPB_HalvedChroma, ModeHas( *mode, CDMB_HalvedChroma ) );
	setFromMode( DPB_FastBinarizer, ModeHas( *mode, CDMB_FastBinarizer ) );
	params->BinarizationThreshold = mode->GetBinarizationThreshold();
	// 9. Preprocessing algorithm.
	Twk::CPtr<IImage> image( sourceImage );
	Twk::CPtr<IImage> bw( bwImage );
	Twk::CPtr<ICoordinatesConverter> preprocessingConverter;
	const Twk::CPtr<IAlgorithm> algorithm = mode->GetPreprocessingAlgorithm();
	// The bit keeps the algorithm from being applied a second time. When the step is skipped the
	// converter stays null, and the page chain then starts at the size of the image itself.
	if( algorithm != nullptr && !algorithm->GetTransformerName().IsEmpty() && !params->Has( DPB_Preprocessed ) ) {
		ApplyPreprocessingAlgorithm( preprocessingConverter, image, bw, algorithm.Ptr() );
		params->SetAttributes( 0, DPB_Preprocessed );
	}
	// 10. Colority.
	Twk::CPtr<CImageWithModifiedInfo> adjusted;
	{
		CImageColorityAdjuster adjuster( image.Ptr() );
		adjuster.GetImageColority();
		adjuster.GetAdjustedImage();
		TWK_ASSERT( adjuster.AdjustedImage() != nullptr );
		adjusted = new CImageWithModifiedInfo( adjuster.AdjustedImage().Ptr() );
	}
	// The metadata and properties were copied into the document at the start, unless they were to
	// be ignored. They are taken off the working images here, and the document's own are attached
	// to the page images at the end.
	adjusted->SetMetadata( nullptr );
	adjusted->SetProperties( nullptr );
	Twk::CPtr<CImageWithModifiedInfo> adjustedBw;
	// If the adjustment made the image black-white, the companion is dropped: the page then serves
	// as its own, and PreparePageImages does not accept a companion to a black-white image.
	if( adjusted->GetColorType() != ICT_BlackWhite && bw != nullptr ) {
		adjustedBw = new CImageWithModifiedInfo( bw.Ptr() );
		adjustedBw->SetMetadata( nullptr );
		adjustedBw->SetProperties( nullptr );
	}
	MarkCreationStep( "colority" );
	// 11, 12. Page images.
	TWK_ASSERT( !ModeHas( *mode, CDMB_RotationFillNeighbours ) || !ModeHas( *mode, CDMB_FillColorFromImage ) );
	Twk::CPtr<IImage> page;
	Twk::CPtr<IImage> bwPage;
	if( outcome == CO_IdentityDocument ) {
		params->SetAttributes( 0, DPB_IdentityDocument );
		PrepareIdentityDocumentPage( adjusted.Ptr(), adjustedBw.Ptr(), mode, preprocessingConverter.Ptr(), page, bwPage );
	} else {
		params->SetAttributes( DPB_IdentityDocument, 0 );
		PreparePageImages( adjusted.Ptr(), adjustedBw.Ptr(), params->Has( DPB_Photo ), mode, preprocessingConverter.Ptr(), page, bwPage );
	}
	// 13. The page images are made before anything is written.
	TWK_ASSERT( page != nullptr );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	// Making the images in memory here brings out a failure of the transforms while the folder is
	// still untouched, and the later steps read the finished pixels.
	page = services->CreateMemoryImage( page.Ptr(), 4 );
	if( bwPage != nullptr ) {
		bwPage = services->CreateMemoryImage( bwPage.Ptr(), 4 );
	}
	MarkCreationStep( "page images" );
	// 14 to 16.
	const Twk::CSize pageSize = ImageSizeOf( *page );
	for( const auto& [name, object] : auxiliaryCache ) {
		TWK_ASSERT( object->HasSize( pageSize ) );
	}
	TWK_ASSERT( converters->PageChain != nullptr );
	// Without a converter from the caller, the source is the image that was passed in, so an
	// identity of the chain's source size stands for it.
	converters->SourceConverter = sourceConverter != nullptr ? Twk::CPtr<ICoordinatesConverter>( sourceConverter )
															  : CreateIdentityCoordinatesConverter( converters->PageChain->GetSourceSize() );
	// Needs both the finished page chain and the halved-chroma bit, which were settled above.
	SetChromaPhaseAttributes( chromaOddColumn, chromaOddRow );
	// A resolution that the header of the raster component files cannot hold
	// is refused before the folder is touched.
	if( !ModeHas( *mode, CDMB_BlackWhiteOnly ) && page->GetColorType() != ICT_BlackWhite && !params->Has( DPB_CompressedComponents ) ) {
		CheckComponentResolution( page->GetImageInfo()->GetHorizontalResolution() );
	}
	// 17, 18. The entries go to a folder build: the folder itself prepared,
	// or beside the document it holds.
	WriteNewDocument( [&] { WriteCreatedEntries( page.Ptr(), bwPage.Ptr(), mode ); } );
	// The working images lost their metadata and properties before the page was made, so the page
	// images receive the document's own here, after the entries are written.
	AttachPropertiesToPageImages();
	AttachMetadataToPageImages();
}

void CImageDocumentImpl::WriteCreatedEntries( IImage* page, IImage* bwPage, const ICreateDocumentMode* mode )
{
	Twk::FaultPoint( "DocumentCreation.FolderPrepared" );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	// Decided once, before the first entry, so that the entries stored here share one policy even
	// if the available memory changes meanwhile.
	const bool flush = ModeHas( *mode, CDMB_FlushWhenMemoryShort ) && ShouldFlushEntries( CurrentPhysicalMemoryStatus() );
	// 19. Properties and metadata; the parameters wait for the end.
	StoreProperties( flush );
	StoreMetadata( flush );
	Twk::FaultPoint( "DocumentCreation.RecordsWritten" );
	MarkCreationStep( "records" );
	// 20. Pages.
	Twk::CPtr<IImage> previewSource;
	if( ModeHas( *mode, CDMB_BlackWhiteOnly ) ) {
		// A companion is preferred because it has been through the same steps and, when garbage
		// regions were given, is the image they were erased on. A new binarization is the last
		// resort.
		if( bwPage != nullptr ) {
			previewSource = bwPage;
		} else if( page->GetColorType() == ICT_BlackWhite ) {
			previewSource = page;
		} else {
			previewSource = BinarizePage( page );
			MarkCreationStep( "binarization" );
		}
		StoreBlackWhitePage( previewSource.Ptr(), flush );
		MarkCreationStep( "bwPage" );
	} else {
		previewSource = page;
		// The gray image replaces the page for both the components and the preview. The
		// black-white page, if there is one, is stored unchanged.
		if( ModeHas( *mode, CDMB_RgbAsGrayComponents ) && page->GetColorType() == ICT_Color ) {
			previewSource = services->CreateMemoryImage( ConvertColorityToGray( page, nullptr ).Ptr(), 4 );
		}
		// The image can be black-white already, and then it has no components: it is stored as the
		// black-white page.
		if( previewSource->GetColorType() == ICT_BlackWhite ) {
			StoreBlackWhitePage( previewSource.Ptr(), flush );
			MarkCreationStep( "bwPage" );
		} else {
			TWK_ASSERT( previewSource->GetColorType() == ICT_Gray || previewSource->GetColorType() == ICT_Color );
			StoreColorImage( previewSource.Ptr(), flush );
			MarkCreationStep( "components" );
			if( bwPage != nullptr ) {
				StoreBlackWhitePage( bwPage, flush );
				MarkCreationStep( "bwPage" );
			}
		}
	}
	Twk::FaultPoint( "DocumentCreation.PagesWritten" );
	// 21. Preview.
	if( params->Has( DPB_HasPreview ) ) {
		Twk::CPtr<IImage> reduced;
		// The preview is reduced from the image that was stored, not from the source. This call
		// also sets the preview converter, so it has to come before the converters are stored.
		CreatePreviewImage( reduced, previewSource.Ptr(), mode->GetPreviewSize() );
		StorePreview( reduced.Ptr(), flush );
		MarkCreationStep( "preview" );
	}
	// 22. Converters and auxiliary objects, then the parameters that record
	// them: only now is the folder a document.
	StoreConverters( flush );
	Twk::FaultPoint( "DocumentCreation.ConvertersWritten" );
	StorePendingAuxObjects();
	Twk::FaultPoint( "DocumentCreation.AuxObjectsWritten" );
	StoreParameters( flush );
	MarkCreationStep( "converters and parameters" );
}

} // namespace Image
