// Fixtures of the undoable-document tests: home documents in given folders,
// an opened undoable document with a plain undo manager, a listener that
// writes down what it hears, and small regions and modifications.
#pragma once

#include "tests/document-creation/CreationFixture.h"
#include "tests/support/PlainUndoManager.h"

#include "image/document/ImageModification.h"
#include "image/document/UndoableImageDocument.h"
#include "image/metadata/SkewAngles.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"

#include <string>
#include <vector>

namespace UndoableFixtures {

using Twk::CPtr;
using Twk::CRect;
using Twk::CSize;
using Twk::CUnicodeString;
using Image::IImage;
using Image::IImageDocument;
using Image::IUndoableImageDocument;
using Image::CUndoableImageDocumentImpl;

inline CSize SizeOf( IImage* image )
{
	return CSize( image->GetImageInfo()->GetWidth(), image->GetImageInfo()->GetHeight() );
}

inline CPtr<Image::IRegion> Rect( const CRect& rect )
{
	const CPtr<Image::IRegion> region = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	return region;
}

inline Image::CBlankImageColor Color( uint8_t red, uint8_t green, uint8_t blue )
{
	return Image::BlankImageColorFromColorRef( red | ( green << 8 ) | ( blue << 16 ) );
}

inline CPtr<Image::CSkewAngles> SkewAngles( const std::vector<Twk::rational>& angles, Twk::rational main, uint32_t word )
{
	const CPtr<Image::CSkewAngles> skew( new Image::CSkewAngles );
	skew->SetAngles( Twk::CArray<Twk::rational>( angles.begin(), angles.end() ), main );
	skew->SetAttributes( ~0u, word );
	return skew;
}

// A document made from the image in the folder by a plain mode with the bits.
inline CPtr<CreationFixtures::CCreationDocument> HomeDocument( const CUnicodeString& folder, IImage* image, uint32_t modeBits = 0,
	Image::ISkewAngles* skew = nullptr )
{
	const CPtr<Image::CCreateDocumentMode> mode = CreationFixtures::PlainMode( modeBits );
	mode->SetSkewAngles( skew );
	return CreationFixtures::CreateDocument( image, mode.Ptr(), folder );
}

inline CPtr<IUndoableImageDocument> NewUndoable()
{
	return Twk::CreateObject<IUndoableImageDocument>( u"Image.ImageDocumentUndoable" );
}

inline CUndoableImageDocumentImpl& Impl( IUndoableImageDocument* document )
{
	return *Twk::CheckedCast<CUndoableImageDocumentImpl>( document );
}

// The skew angles the state holds (its document's in document state).
inline CPtr<Image::ISkewAngles> CurrentSkew( IUndoableImageDocument* document )
{
	const Image::CUndoableDocumentState& state = Impl( document ).CurrentState();
	return state.Document != nullptr ? state.Document->GetSkewAngles() : state.SkewAngles;
}

// The image the state holds: its image, else its document's colour page.
inline CPtr<IImage> CurrentImage( IUndoableImageDocument* document )
{
	const Image::CUndoableDocumentState& state = Impl( document ).CurrentState();
	return state.Image != nullptr ? state.Image : state.Document->GetColorImage();
}

// An undoable document opened on a home document, with a plain manager.
struct COpened {
	CPtr<IImageDocument> Home;
	CPtr<IUndoableImageDocument> Document;
	CPtr<TestSupport::CPlainUndoManager> Manager;

	COpened( IImageDocument* home, bool temporaryFiles = false, const CUnicodeString& temporaryFolder = CUnicodeString(),
		bool withManager = true ) :
		Home( home ),
		Document( NewUndoable() )
	{
		Document->Open( home, CSize( 40, 40 ), temporaryFiles, temporaryFolder );
		if( withManager ) {
			Manager = new TestSupport::CPlainUndoManager;
			Document->SetUndoManager( Manager.Ptr() );
		}
	}
};

// Writes down each notification as "name" or "name argument", with the
// document's modified state when asked.
class CRecordingListener : public Image::IUndoableImageDocumentNotification {
public:
	explicit CRecordingListener( std::vector<std::string>& log, std::string name = std::string() ) : log( log ), name( std::move( name ) ) {}

	void BeforeDocumentChange( IUndoableImageDocument* document ) override { Write( document, "BeforeDocumentChange" ); }
	void AfterDocumentChange( IUndoableImageDocument* document ) override { Write( document, "AfterDocumentChange" ); }
	void BeforeModification( IUndoableImageDocument* document, Image::IImageModification* ) override { Write( document, "BeforeModification" ); }
	void AfterModification( IUndoableImageDocument* document, Image::IImageModification* ) override { Write( document, "AfterModification" ); }
	void BeforeRotateOrMirror( IUndoableImageDocument* document, int kind ) override
	{
		Write( document, "BeforeRotateOrMirror " + std::to_string( kind ) );
	}
	void AfterRotateOrMirror( IUndoableImageDocument* document, int kind ) override
	{
		Write( document, "AfterRotateOrMirror " + std::to_string( kind ) );
	}
	void BeforeResolutionChange( IUndoableImageDocument* document, int resolution ) override
	{
		Write( document, "BeforeResolutionChange " + std::to_string( resolution ) );
	}
	void AfterResolutionChange( IUndoableImageDocument* document, int resolution ) override
	{
		Write( document, "AfterResolutionChange " + std::to_string( resolution ) );
	}

	// Called before each entry is written.
	std::function<void( IUndoableImageDocument* )> OnNotify;

private:
	std::vector<std::string>& log;
	const std::string name;

	void Write( IUndoableImageDocument* document, const std::string& what )
	{
		if( OnNotify ) {
			OnNotify( document );
		}
		log.push_back( name.empty() ? what : name + ":" + what );
	}
};

} // namespace UndoableFixtures
