/*
 * Holds one page that can be edited with undo, as a state that is either an image in memory or a
 * stored document, together with the coordinate chain that led to it. Each edit first works out
 * the whole next state, then notifies the listeners around Switch, which hands the old state to
 * the undo manager and puts the new one in place. Executing an event comes back through Restore
 * into the same Switch, so the inverse event is recorded on the way. An image becomes a document
 * only when one is needed, through Materialize. Open must come first and may succeed only once;
 * the edits and getters check for it.
 */
#include "image/document/UndoableImageDocument.h"
#include "image/model/ImageSize.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/ImageModification.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/RleImageData.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/PaintRegions.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <cstdlib>

namespace Undo {

// An exception leaving a destructor would end the program, so a failure of the manager is reported
// and goes no further.
CUndoableImpl::~CUndoableImpl()
{
	if( manager == nullptr ) {
		return;
	}
	try {
		manager->OnDetach();
	} catch( const std::exception& error ) {
		Twk::ReportFault( __FILE__, __LINE__, error.what() );
	}
}

// Replacing a manager takes two calls, null first and then the new one. A second attach fails
// before anything has changed.
void CUndoableImpl::SetUndoManager( IUndoManager* newManager )
{
	if( newManager != nullptr && manager != nullptr ) {
		TWK_INTERNAL_ERROR( "an undo manager is attached already" );
	}
	if( manager != nullptr ) {
		// The local reference keeps the manager alive until its OnDetach has returned, even if
		// this was the last one.
		const Twk::CPtr<IUndoManager> old = std::move( manager );
		old->OnDetach();
	}
	manager = newManager;
}

} // namespace Undo

namespace Image {

// Code that creates the object through the factory finds it by this string, so the two must stay
// the same.
TWK_REGISTER_CLASS( CUndoableImageDocumentImpl, u"Image.ImageDocumentUndoable" );

namespace {

Twk::CPtr<ICompoundCoordinatesConverter> NewChain()
{
	return Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
}

// Equal channels mean a shade of gray, black and white included.
bool IsGray( const CBlankImageColor& color )
{
	return color.Rgb.Blue == color.Rgb.Green && color.Rgb.Green == color.Rgb.Red;
}

// Gray when the fill colour and every colour the modification paints are
// gray, RGB as soon as one is not.
TImageColorType RequiredColorType( const IImageModification& modification )
{
	const IPaintRegions* paint = modification.GetPaintRegions();
	const IReplacePaintRegions* second = modification.GetSecondReplacePaintRegions();
	const IReplacePaintRegions* first = modification.GetReplacePaintRegions();
	TWK_ASSERT( paint != nullptr && second != nullptr && first != nullptr );
	// The loops stop at the first colour that is not gray. Nothing painted and a gray fill still
	// give gray, so the answer is never black-white, and ApplyModification deepens a black-white
	// page before it paints.
	bool gray = IsGray( modification.GetFillColor() );
	for( int i = 0; gray && i < paint->GetCount(); i++ ) {
		gray = IsGray( paint->GetAt( i )->GetColor() );
	}
	for( int i = 0; gray && i < second->GetCount(); i++ ) {
		gray = IsGray( second->GetAt( i )->GetColor() );
	}
	for( int i = 0; gray && i < first->GetCount(); i++ ) {
		gray = IsGray( first->GetAt( i )->GetColor() );
	}
	return gray ? ICT_Gray : ICT_Color;
}

// Kinds 0 and 1 swap the horizontal and vertical evidence bits and clear the
// others; kinds 3 and 4 negate every angle.
Twk::CPtr<ISkewAngles> TurnSkewAngles( const ISkewAngles& angles, int kind )
{
	// The kinds are those of RotateOrMirror: 0 and 1 are quarter turns, 2 the half turn, 3 and 4
	// the mirrors. Quarter turns keep the angle values, mirrors keep the attribute word, and the
	// half turn keeps both. The result is a new object because the given angles may belong to a
	// state held in the history.
	Twk::CArray<Twk::rational> list;
	angles.GetAngles( list );
	Twk::rational main = angles.GetAngle();
	if( kind >= 3 ) {
		main = -main;
		for( Twk::rational& angle : list ) {
			angle = -angle;
		}
	}
	uint32_t word = angles.GetAttributes();
	if( kind <= 1 ) {
		uint32_t swapped = 0;
		// Bits are exchanged within the pairs 0-1, 2-3 and 4-5. A word with bits 2 and 5 set, 36,
		// comes out with bits 3 and 4, 24.
		for( int bit = 0; bit < 6; bit += 2 ) {
			swapped |= ( ( word >> bit ) & 1 ) << ( bit + 1 );
			swapped |= ( ( word >> ( bit + 1 ) ) & 1 ) << bit;
		}
		word = swapped;
	}
	const Twk::CPtr<CSkewAngles> turned( new CSkewAngles );
	turned->SetAngles( list, main );
	// The full mask replaces the whole word, so nothing that a new object starts with remains.
	turned->SetAttributes( ~0u, word );
	return turned;
}

// TMPDIR counts only when it is an absolute path; unset, empty or relative it gives way to /tmp,
// so the result does not depend on the working directory.
Twk::CUnicodeString SystemTemporaryFolder()
{
	const char* folder = std::getenv( "TMPDIR" );
	return Twk::CUnicodeString::FromUtf8( folder != nullptr && *folder == '/' ? folder : "/tmp" );
}

// The bit is also its own mask, so the call settles this one bit and leaves the others.
void SetModeBit( ICreateDocumentMode& mode, uint32_t bit, bool value )
{
	mode.SetAttributes( bit, value ? bit : 0 );
}

} // namespace

// Builds a new chain that shares the converters of the old one and leaves the old one as it was.
// States in the undo history hold their chains by pointer, so appending in place would change the
// past ones too.
Twk::CPtr<ICompoundCoordinatesConverter> AppendToChain( const ICompoundCoordinatesConverter* chain, ICoordinatesConverter* converter )
{
	TWK_ASSERT( chain != nullptr && converter != nullptr );
	const Twk::CPtr<ICompoundCoordinatesConverter> appended = NewChain();
	for( int i = 0; i < chain->GetCount(); i++ ) {
		appended->Append( chain->GetAt( i ).Ptr() );
	}
	appended->Append( converter );
	return appended;
}

// CImageDocumentUndoRedoEvent

CImageDocumentUndoRedoEvent::CImageDocumentUndoRedoEvent( CUndoableDocumentLink* ownerLink, const CUndoableDocumentState& heldState ) :
	owner( ownerLink ),
	state( heldState )
{
	TWK_ASSERT( owner != nullptr );
	// A state is an image or a document, never both and never neither. Restore and Switch test the
	// same rule.
	TWK_ASSERT( ( state.Image != nullptr ) != ( state.Document != nullptr ) );
}

// The event reaches the document through the shared link and not directly, so an event that
// outlives the document does nothing.
void CImageDocumentUndoRedoEvent::Execute()
{
	if( owner->Owner != nullptr ) {
		owner->Owner->Restore( state );
	}
}

// CUndoableImageDocumentImpl

CUndoableImageDocumentImpl::CUndoableImageDocumentImpl() :
	link( new CUndoableDocumentLink( this ) )
{
}

// Events still held by the manager share the link, so its owner must be cleared before the object
// is gone.
CUndoableImageDocumentImpl::~CUndoableImageDocumentImpl()
{
	// The manager is detached by the undo link, declared last.
	link->Owner = nullptr;
}

void CUndoableImageDocumentImpl::CheckOpened() const
{
	TWK_ASSERT( opened );
}

// A page that exists only in memory is stored as a document before the manager is let go. The
// attach check stands in front of that, so a refused call does not materialise anything.
void CUndoableImageDocumentImpl::SetUndoManager( Undo::IUndoManager* manager )
{
	if( manager != nullptr && undoLink.GetUndoManager() != nullptr ) {
		TWK_INTERNAL_ERROR( "an undo manager is attached already" );
	}
	if( opened && undoLink.GetUndoManager() != nullptr && current.Image != nullptr ) {
		Materialize();
	}
	undoLink.SetUndoManager( manager );
}

// Prepares the settings used for every document that CreateDocument makes later, taken from the
// opened one, so that an edited page is stored the way the original was.
void CUndoableImageDocumentImpl::BuildCreationMode( IImageDocument* document, const Twk::CSize& previewSize )
{
	const Twk::CPtr<ICreateDocumentMode> newMode = Twk::CreateObject<ICreateDocumentMode>( u"Image.CreateDocumentMode" );
	// No skew search is requested; CreateDocument supplies the angles that the state carries.
	newMode->SetSkewSearchFlags( 0 );
	SetModeBit( *newMode, CDMB_MakePreview, document->GetPreviewImage() != nullptr );
	SetModeBit( *newMode, CDMB_FlushWhenMemoryShort, false );
	SetModeBit( *newMode, CDMB_TemporaryFolder, true );
	const bool photo = document->IsPhoto();
	// Exactly one of the two bits is set, which pins the photo decision to that of the opened
	// document.
	SetModeBit( *newMode, CDMB_PhotoForced, photo );
	SetModeBit( *newMode, CDMB_NotPhotoForced, !photo );
	// Storage settings can be read only from the library's own implementation. For another one, or
	// when the parameters cannot be read, the mode keeps its defaults.
	if( CImageDocumentImpl* own = dynamic_cast<CImageDocumentImpl*>( document ) ) {
		const Twk::CPtr<CDocumentParams> params( new CDocumentParams );
		bool stored = false;
		{
			// The folder lock covers the reading alone and is gone before the bits are used.
			CDocumentFolderLock lock( own->FolderMutex() );
			stored = own->ReadParameters( *params );
		}
		if( stored ) {
			SetModeBit( *newMode, CDMB_HalvedChroma, params->Has( DPB_HalvedChroma ) );
			SetModeBit( *newMode, CDMB_CompressedComponents, params->Has( DPB_CompressedComponents ) );
			SetModeBit( *newMode, CDMB_WholeCompressedColor, params->Has( DPB_WholeColorComponent ) );
			SetModeBit( *newMode, CDMB_CompressedTextLayerComponents, false );
			SetModeBit( *newMode, CDMB_BlackWhitePageAsFile, params->Has( DPB_TiffBlackWhitePage ) );
			SetModeBit( *newMode, CDMB_FastBinarizer, params->Has( DPB_FastBinarizer ) );
		}
	}
	newMode->SetPreviewSize( previewSize );
	mode = newMode;
}

void CUndoableImageDocumentImpl::Open( IImageDocument* document, const Twk::CSize& previewSize, bool flag, const Twk::CUnicodeString& folder )
{
	TWK_ASSERT( !opened );
	TWK_ASSERT( document != nullptr );
	// The path becomes the home that IsModified compares with and Save writes to, so a document
	// without a folder is not accepted.
	const Twk::CUnicodeString home = document->GetFolderPath();
	TWK_ASSERT( !home.IsEmpty() );
	BuildCreationMode( document, previewSize );
	current = DocumentState( document );
	homePath = home;
	temporaryFiles = flag;
	temporaryFolder = folder.IsEmpty() ? SystemTemporaryFolder() : folder;
	// What killed processes left there.
	Twk::FileSystem::SweepAbandonedRoots( temporaryFolder );
	// Set last, so that a failure in the steps above leaves the object unopened.
	opened = true;
}

// Takes effect for folders chosen from now on; documents already made stay where they are.
void CUndoableImageDocumentImpl::SetFlag( bool flag )
{
	CheckOpened();
	temporaryFiles = flag;
}

// The path the page was opened from, even while the current state lives in another folder.
Twk::CUnicodeString CUndoableImageDocumentImpl::GetPath() const
{
	CheckOpened();
	return homePath;
}

// The chain starts again from the converter the document itself supplies. SkewAngles stays null,
// since the document answers for its own angles.
CUndoableDocumentState CUndoableImageDocumentImpl::DocumentState( IImageDocument* document )
{
	TWK_ASSERT( document != nullptr );
	Twk::CPtr<ICoordinatesConverter> converter;
	document->GetCoordinatesConverter( converter, 0, 2 );
	CUndoableDocumentState state;
	state.Document = document;
	state.Chain = NewChain();
	state.Chain->Append( converter.Ptr() );
	return state;
}

void CUndoableImageDocumentImpl::RecordUndoEvent()
{
	Undo::IUndoManager* manager = undoLink.GetUndoManager();
	if( manager == nullptr ) {
		return;
	}
	TWK_ASSERT( current.Chain != nullptr );
	// A copy is trimmed, not the current state, which has to stay whole until Switch replaces it.
	CUndoableDocumentState held = current;
	if( held.Image != nullptr ) {
		held.Document.Release();
	} else {
		TWK_ASSERT( held.Document != nullptr );
		// A document already in the temporary root is held as it is. One in a real folder is
		// cloned, because a later Save may replace the contents of that folder and the history
		// would change with it.
		if( !Twk::FileSystem::IsVirtualObject( held.Document->GetFolderPath() ) ) {
			// History documents live in folders of their own in the
			// temporary root, never in a folder the host gave.
			Twk::CPtr<IImageDocument> clone;
			held.Document->CloneToFolder( clone, Twk::CUnicodeString(), 0 );
			held.Document = clone;
			MarkCreationStep( "history clone" );
		}
		// The document carries its own angles, so the separate ones are dropped.
		held.SkewAngles.Release();
	}
	const Twk::CPtr<Undo::IUndoEvent> event( new CImageDocumentUndoRedoEvent( link.Ptr(), held ) );
	manager->AddEvent( event.Ptr() );
	MarkCreationStep( "history" );
}

// The state is taken by value because Restore passes one that lives inside an event, and the
// manager may let go of that event while it takes the new one. Recording comes before the
// assignment: it must see the old state, and if it raises, the page is unchanged.
void CUndoableImageDocumentImpl::Switch( CUndoableDocumentState state )
{
	TWK_ASSERT( ( state.Image != nullptr ) != ( state.Document != nullptr ) && state.Chain != nullptr );
	RecordUndoEvent();
	current = std::move( state );
}

// Undo and redo both end here. Listeners receive the general document-change calls, whichever edit
// is being taken back.
void CUndoableImageDocumentImpl::Restore( const CUndoableDocumentState& state )
{
	CheckOpened();
	TWK_ASSERT( ( state.Image != nullptr ) != ( state.Document != nullptr ) );
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->BeforeDocumentChange( this ); } );
	MarkCreationStep( "notifications" );
	Switch( state );
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->AfterDocumentChange( this ); } );
	MarkCreationStep( "notifications" );
}

Twk::CUnicodeString CUndoableImageDocumentImpl::NewDocumentFolder() const
{
	// An empty path leaves the choice of folder to the creation; RemoveGarbage tests for it to
	// tell the two cases apart.
	if( !temporaryFiles ) {
		return Twk::CUnicodeString();
	}
	// Named so that the sweep of abandoned temporary roots takes it once this
	// process no longer runs.
	const Twk::CUnicodeString name = Twk::FileSystem::MakeProcessFolderName( u"tmp" );
	return temporaryFolder.IsEmpty() ? name : Twk::FileSystem::Merge( temporaryFolder, name );
}

Twk::CPtr<IImageDocument> CUndoableImageDocumentImpl::CreateDocument( IImage* image, ICompoundCoordinatesConverter* chain,
	ISkewAngles* skewAngles )
{
	TWK_ASSERT( image != nullptr && chain != nullptr );
	const Twk::CUnicodeString folder = NewDocumentFolder();
	const Twk::CPtr<CImageDocumentImpl> document( new CImageDocumentImpl );
	// The mode is shared by all creations, so the angles are put in for this one call and taken
	// out on both ways out. Left in, they would be applied to the next page as well.
	mode->SetSkewAngles( skewAngles );
	try {
		document->CreateFromImage( image, nullptr, mode.Ptr(), folder, chain, false, false, false );
	} catch( ... ) {
		mode->SetSkewAngles( nullptr );
		throw;
	}
	mode->SetSkewAngles( nullptr );
	return document;
}

// Exchanges the image for a document with the same page, chain and angles. The page does not
// change by this, so there is no undo event and no notification. It must not be called in the
// document state.
void CUndoableImageDocumentImpl::Materialize()
{
	TWK_ASSERT( current.Image != nullptr && current.Document == nullptr );
	current = DocumentState( CreateDocument( current.Image.Ptr(), current.Chain.Ptr(), current.SkewAngles.Ptr() ).Ptr() );
	MarkCreationStep( "materialisation" );
}

// Returns the page in whatever colour type it has and does not materialise, which sets it apart
// from GetColorImage.
Twk::CPtr<IImage> CUndoableImageDocumentImpl::CurrentColorImage() const
{
	return current.Document != nullptr ? current.Document->GetColorImage() : current.Image;
}

// May be null in the image state, for SetImage and ApplyModification leave the angles out.
Twk::CPtr<ISkewAngles> CUndoableImageDocumentImpl::CurrentSkewAngles() const
{
	return current.Document != nullptr ? current.Document->GetSkewAngles() : current.SkewAngles;
}

void CUndoableImageDocumentImpl::SetImage( IImage* image, ICoordinatesConverter* converter )
{
	CheckOpened();
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CSize size = ImageSizeOf( *image );
	Twk::CPtr<ICompoundCoordinatesConverter> chain;
	// With a converter the new image is a further step from the current page. Without one it has
	// no tie to that page, and the chain starts over with an identity of its own size.
	if( converter != nullptr ) {
		chain = AppendToChain( current.Chain.Ptr(), converter );
	} else {
		chain = NewChain();
		chain->Append( CreateIdentityCoordinatesConverter( size ).Ptr() );
	}
	Twk::CPtr<IImage> page( image );
	if( info->GetHorizontalResolution() != info->GetVerticalResolution() ) {
		// A fax page is equalised as the facade prepares any page.
		const GetProcessingImageParams::CResult equal = GetImageServices()->GetProcessingImageParams( info.Ptr(), 0, 0, 0, Twk::CSize() );
		// If the equal resolution needs another size, the pixels are stretched and the scale joins
		// the chain, which must end at the size of the page. If the size stays, only the
		// resolution label changes, on a wrapper, so the caller's image is untouched.
		if( equal.Size != size ) {
			page = StretchImageToSize( image, equal.Size, equal.Resolution, equal.Resolution, SM_Interpolating, nullptr );
			chain = AppendToChain( chain.Ptr(), CreateScaleCoordinatesConverter( size, equal.Size ).Ptr() );
		} else {
			const Twk::CPtr<CImageWithModifiedInfo> relabelled( new CImageWithModifiedInfo( image ) );
			relabelled->SetResolution( equal.Resolution, equal.Resolution );
			page = relabelled;
		}
	}
	CUndoableDocumentState next;
	next.Image = page;
	next.Chain = chain;
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->BeforeDocumentChange( this ); } );
	Switch( std::move( next ) );
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->AfterDocumentChange( this ); } );
}

// The document is taken as given and not copied, and its own converter replaces the chain so far.
void CUndoableImageDocumentImpl::SetDocument( IImageDocument* document )
{
	CheckOpened();
	TWK_ASSERT( document != nullptr );
	CUndoableDocumentState next = DocumentState( document );
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->BeforeDocumentChange( this ); } );
	Switch( std::move( next ) );
	Notify( [this]( IUndoableImageDocumentNotification* listener ) { listener->AfterDocumentChange( this ); } );
}

// Finds the pixels that the garbage removal changes in the black-white page, fills the same places
// in the colour result by inpainting, and makes a copy of base with both new images.
Twk::CPtr<IImageDocument> CUndoableImageDocumentImpl::RemoveGarbage( IImageDocument* base, IImage* result,
	const IImageModification* modification )
{
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImage> before = base->GetBlackWhiteImage();
	// The garbage regions alone are copied over, so that the painting already present in result is
	// not applied a second time.
	const Twk::CPtr<CImageModification> garbageOnly( new CImageModification );
	const IRegionsWithGarbage* regions = modification->GetRegionsWithGarbage();
	for( int i = 0; i < regions->GetCount(); i++ ) {
		garbageOnly->GetRegionsWithGarbage()->Add( regions->GetAt( i ) );
	}
	Twk::CPtr<IImage> after;
	Twk::CPtr<ICoordinatesConverter> dropped;
	services->ApplyImageModification( before.Ptr(), nullptr, garbageOnly.Ptr(), 2, after, dropped );
	TWK_ASSERT( before->GetColorType() == ICT_BlackWhite && after->GetColorType() == ICT_BlackWhite );
	// The runs are combined pixel by pixel, so the removal must not have changed the size; its
	// converter can then be ignored.
	TWK_ASSERT( ImageSizeOf( *before ) == ImageSizeOf( *after ) );
	const Twk::CPtr<IImageInfo> info = before->GetImageInfo();
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	Twk::CPtr<::CRLEImageData> beforeRuns;
	Twk::CPtr<::CRLEImageData> afterRuns;
	CreateRLEImageData( beforeRuns, before.Ptr() );
	CreateRLEImageData( afterRuns, after.Ptr() );
	Twk::CPtr<IImage> mask;
	// The exclusive or keeps the pixels that differ: a speck that is black before and white after
	// is in the mask, while text that stays black is not. The mask receives a single resolution,
	// hence the check above.
	CreateBWImageFromRLEImageData( mask, XorRleImages( beforeRuns.Ptr(), afterRuns.Ptr() ), info->GetHorizontalResolution() );
	const Twk::CPtr<IImage> inpainted = GetImageTransformationServices()->InpaintImage( result, mask.Ptr(), false, 0, 1 );
	const Twk::CUnicodeString folder = NewDocumentFolder();
	Twk::CPtr<IImageDocument> document;
	base->CreateWithImages( document, folder, inpainted.Ptr(), after.Ptr() );
	if( folder.IsEmpty() ) {
		return document;
	}
	// A folder the caller named is not the copy's own: opened again as one
	// that goes with the document.
	document.Release();
	const Twk::CPtr<CImageDocumentImpl> owned( new CImageDocumentImpl );
	TWK_ASSERT( owned->OpenFolder( folder, true ) );
	return owned;
}

void CUndoableImageDocumentImpl::ApplyModification( IImageModification* modification )
{
	CheckOpened();
	TWK_ASSERT( modification != nullptr );
	const TImageColorType required = RequiredColorType( *modification );
	const bool replaces =
		modification->GetReplacePaintRegions()->GetCount() > 0 || modification->GetSecondReplacePaintRegions()->GetCount() > 0;
	// Fetched only for replacements, because asking for the black-white page can materialise the
	// current state. It comes before the colour image is taken, so that the comparison with
	// current0 below refers to the state as it then is.
	const Twk::CPtr<IImage> reference = replaces ? GetBlackWhiteImage() : nullptr;
	const Twk::CPtr<IImage> current0 = CurrentColorImage();
	TWK_ASSERT( current0 != nullptr );
	Twk::CPtr<IImage> source = current0;
	// Relies on the colour types being ordered from black-white up to colour. A page that is
	// already deep enough is used without conversion.
	if( source->GetColorType() < required ) {
		source = required == ICT_Color ? ColorityConversionToRGB( source.Ptr() ) : ConvertColorityToGray( source.Ptr(), nullptr );
	}
	Twk::CPtr<IImage> result;
	Twk::CPtr<ICoordinatesConverter> step;
	GetImageServices()->ApplyImageModification( source.Ptr(), reference.Ptr(), modification, 2, result, step );
	TWK_ASSERT( result != nullptr && step != nullptr );
	CUndoableDocumentState next;
	const IRegionsWithGarbage* garbage = modification->GetRegionsWithGarbage();
	TWK_ASSERT( garbage != nullptr );
	// Only gray and colour pages need the inpainting route. A black-white result stays an image in
	// memory, as does any result without garbage regions.
	if( garbage->GetCount() > 0 && source->GetColorType() != ICT_BlackWhite ) {
		// Compares objects, not pixels: it holds only when no conversion took place and the
		// service handed its input back.
		if( result == current0 ) {
			// Nothing changed but the garbage: the current page is the base.
			if( current.Document == nullptr ) {
				Materialize();
			}
			next = DocumentState( RemoveGarbage( current.Document.Ptr(), result.Ptr(), modification ).Ptr() );
			// The document was made from the current page and does not know this step yet, so it
			// is appended here. In the other branch it is already part of the base.
			next.Chain = AppendToChain( next.Chain.Ptr(), step.Ptr() );
		} else {
			// The base is made from the result with the step in its chain.
			const Twk::CPtr<ICompoundCoordinatesConverter> chain = AppendToChain( current.Chain.Ptr(), step.Ptr() );
			const Twk::CPtr<IImageDocument> base = CreateDocument( result.Ptr(), chain.Ptr(), nullptr );
			next = DocumentState( RemoveGarbage( base.Ptr(), result.Ptr(), modification ).Ptr() );
		}
	} else {
		next.Image = result;
		next.Chain = AppendToChain( current.Chain.Ptr(), step.Ptr() );
	}
	MarkCreationStep( "modification" );
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->BeforeModification( this, modification ); } );
	MarkCreationStep( "notifications" );
	// The costly work is finished by now, so listeners hear of the change only after a result
	// exists.
	Switch( std::move( next ) );
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->AfterModification( this, modification ); } );
	MarkCreationStep( "notifications" );
}

void CUndoableImageDocumentImpl::RotateOrMirror( int kind )
{
	CheckOpened();
	if( kind < 0 || kind > 4 ) {
		TWK_INTERNAL_ERROR( "a rotate-or-mirror kind other than 0 to 4" );
	}
	const Twk::CPtr<IImage> image = CurrentColorImage();
	TWK_ASSERT( image != nullptr );
	// Read before Switch, while the angles still belong to the page that is about to be turned.
	const Twk::CPtr<ISkewAngles> angles = CurrentSkewAngles();
	const Twk::CPtr<ICompoundCoordinatesConverter> step = NewChain();
	CUndoableDocumentState next;
	if( kind <= 2 ) {
		// Indexed by kind, so the order must match the meaning that TurnSkewAngles gives to 0, 1
		// and 2.
		static const int degrees[] = { 90, -90, 180 };
		next.Image = Rotation( image.Ptr(), Twk::rational( degrees[kind] ), BlackBlankImageColor, step.Ptr() );
	} else {
		// Kinds 3 and 4 become the mirror arguments 0 and 1.
		next.Image = MirrorImage( image.Ptr(), kind - 3, step.Ptr() );
	}
	next.Chain = AppendToChain( current.Chain.Ptr(), step.Ptr() );
	// The turned angles travel with the image, so that Materialize can hand them to the new
	// document. A page without angles keeps none.
	next.SkewAngles = angles != nullptr ? TurnSkewAngles( *angles, kind ) : nullptr;
	MarkCreationStep( "rotate or mirror" );
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->BeforeRotateOrMirror( this, kind ); } );
	MarkCreationStep( "notifications" );
	Switch( std::move( next ) );
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->AfterRotateOrMirror( this, kind ); } );
	MarkCreationStep( "notifications" );
}

void CUndoableImageDocumentImpl::ChangeResolution( int resolution )
{
	CheckOpened();
	TWK_ASSERT( resolution >= 1 );
	const Twk::CPtr<IImage> image = CurrentColorImage();
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// An error only when both axes have the value already; a page with unequal axes may be set to
	// the value of one of them.
	if( info->GetHorizontalResolution() == resolution && info->GetVerticalResolution() == resolution ) {
		TWK_INTERNAL_ERROR( "the resolution is the current one" );
	}
	const Twk::CPtr<CImageWithModifiedInfo> relabelled( new CImageWithModifiedInfo( image.Ptr() ) );
	relabelled->SetResolution( resolution, resolution );
	const Twk::CPtr<ISkewAngles> angles = CurrentSkewAngles();
	CUndoableDocumentState next;
	next.Image = relabelled;
	// Relabelling moves no pixel, so the chain is shared unchanged. The angles are duplicated,
	// which gives the new state an object of its own.
	next.Chain = current.Chain;
	next.SkewAngles = angles != nullptr ? Twk::CheckedCast<ISkewAngles>( Twk::DuplicateObject( *angles ) ) : nullptr;
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->BeforeResolutionChange( this, resolution ); } );
	Switch( std::move( next ) );
	Notify( [&]( IUndoableImageDocumentNotification* listener ) { listener->AfterResolutionChange( this, resolution ); } );
}

// An image in memory always counts as modified. For a document the folder paths are compared as
// written, so another spelling of the home folder also counts; Save sorts that case out by key.
bool CUndoableImageDocumentImpl::IsModified() const
{
	CheckOpened();
	return current.Image != nullptr || current.Document->GetFolderPath() != homePath;
}

void CUndoableImageDocumentImpl::Save()
{
	CheckOpened();
	// Tested before IsModified, so that such a home is refused even when there is nothing to save.
	if( Twk::FileSystem::IsVirtualObject( homePath ) ) {
		TWK_INTERNAL_ERROR( "saving into the framework's temporary root" );
	}
	if( !IsModified() ) {
		return;
	}
	// Materialises an image, so from here on there is a document to copy.
	const Twk::CPtr<IImageDocument> document = GetDocument();
	Twk::CPtr<IImageDocument> saved;
	// Equal keys mean that the document already lives in the home folder, so it is reopened under
	// the home path and not cloned onto itself.
	if( CalculateDocumentFolderKey( document->GetFolderPath() ) == CalculateDocumentFolderKey( homePath ) ) {
		// The home folder's own document, by another spelling: taken as it is.
		const Twk::CPtr<CImageDocumentImpl> opened( new CImageDocumentImpl );
		if( !opened->OpenFolder( homePath, false ) ) {
			Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, homePath );
		}
		saved = opened;
	} else {
		// Built beside the home document and exchanged with it whole; the copy
		// has read what it needs before another writer may replace it.
		document->CloneToFolder( saved, homePath, 0 );
	}
	// Set directly and not through Switch: saving is no edit, so it adds no undo event and
	// notifies no one.
	current = DocumentState( saved.Ptr() );
}

// Not const, because asking for the document may create one. It stays the current state, so a
// second call does not build another.
Twk::CPtr<IImageDocument> CUndoableImageDocumentImpl::GetDocument()
{
	CheckOpened();
	if( current.Image != nullptr ) {
		Materialize();
	}
	return current.Document;
}

// A black-white image in memory is returned at once; any other page has to become a document
// first, which then supplies the black-white version.
Twk::CPtr<IImage> CUndoableImageDocumentImpl::GetBlackWhiteImage()
{
	CheckOpened();
	if( current.Image != nullptr && current.Image->GetColorType() == ICT_BlackWhite ) {
		return current.Image;
	}
	return GetDocument()->GetBlackWhiteImage();
}

// Only an image that is exactly gray takes the short way; a colour page in memory is materialised
// and the document gives the gray one.
Twk::CPtr<IImage> CUndoableImageDocumentImpl::GetGrayImage()
{
	CheckOpened();
	if( current.Image != nullptr && current.Image->GetColorType() == ICT_Gray ) {
		return current.Image;
	}
	return GetDocument()->GetGrayImage();
}

// A gray page in memory does not count as colour here and goes through the document. Use
// CurrentColorImage where any depth will do.
Twk::CPtr<IImage> CUndoableImageDocumentImpl::GetColorImage()
{
	CheckOpened();
	if( current.Image != nullptr && current.Image->GetColorType() == ICT_Color ) {
		return current.Image;
	}
	return GetDocument()->GetColorImage();
}

} // namespace Image
