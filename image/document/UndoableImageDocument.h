// "Image.ImageDocumentUndoable": the editing front of an image document. The
// host opens a document in it, edits it (a new image or document, a stored
// image modification, a quarter turn or mirror, a new resolution) and lets
// its undo manager undo and redo the edits; listeners hear before and after
// every change.
//
// The state is an immutable snapshot: a document (document state), or an
// image with the converter chain from the first source image to it and its
// skew angles (image state). An edit computes the new snapshot first; only
// then is the current one handed to the undo manager as an event and
// replaced, so an edit that fails changes neither the state nor the history.
// Chains are never changed in place (appending a step makes a new chain of
// the same steps), so a snapshot, an event and a document made from a chain
// may share it. A document is made from an image state only when one is
// needed (materialisation), in a folder the document owns.
//
// The folder given at Open (the home folder) is written only by Save, which
// clones the state's document over it: the copy is built in a sibling folder
// and the two folders exchanged in one step, so a process killed at any
// point leaves the old saved document or the new one.
#pragma once

#include "image/document/Undo.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/String.h"

#include <cstdint>

namespace Image {

class ICompoundCoordinatesConverter;
class ICoordinatesConverter;
class ICreateDocumentMode;
class IImage;
class IImageDocument;
class IImageModification;
class ISkewAngles;
class IUndoableImageDocument;

// The host's listener, told of every change with the document first.
class IUndoableImageDocumentNotification {
public:
	virtual ~IUndoableImageDocumentNotification() = default;
	virtual void BeforeDocumentChange( IUndoableImageDocument* document ) = 0;
	virtual void AfterDocumentChange( IUndoableImageDocument* document ) = 0;
	virtual void BeforeModification( IUndoableImageDocument* document, IImageModification* modification ) = 0;
	virtual void AfterModification( IUndoableImageDocument* document, IImageModification* modification ) = 0;
	virtual void BeforeRotateOrMirror( IUndoableImageDocument* document, int kind ) = 0;
	virtual void AfterRotateOrMirror( IUndoableImageDocument* document, int kind ) = 0;
	virtual void BeforeResolutionChange( IUndoableImageDocument* document, int resolution ) = 0;
	virtual void AfterResolutionChange( IUndoableImageDocument* document, int resolution ) = 0;
};

// A source of notifications to listeners of type T, which it does not count:
// a listener stays alive and advised as long as the source may call it.
template<class T>
class INotifySource : public virtual Twk::IObject {
public:
	// Advising a listener that is advised already is an internal error. The
	// listeners are called from the highest priority down, equal priorities
	// in the order advised.
	virtual void Advise( T* listener, int32_t priority ) = 0;
	// A listener that is not advised is ignored.
	virtual void Unadvise( T* listener ) = 0;
};

template<class T>
class CNotifySourceImpl : public INotifySource<T> {
public:
	void Advise( T* listener, int32_t priority ) override;
	void Unadvise( T* listener ) override;

protected:
	// Calls notify( listener ) for each listener advised when the walk
	// starts and still advised when its turn comes: a listener may unadvise
	// itself or another one on the way.
	template<class TNotify>
	void Notify( const TNotify& notify );

private:
	struct CEntry {
		T* Listener;
		int32_t Priority;
		uint64_t Serial;
	};
	Twk::CArray<CEntry> entries;
	uint64_t nextSerial = 0;

	bool IsAdvised( const CEntry& entry ) const;
};

class IUndoableImageDocument : public Undo::IUndoable {
public:
	// Opens the document (not null, in a folder); the preview size is that
	// of materialised documents; the flag and the temporary folder (empty:
	// the system's) place the folders of materialised documents.
	virtual void Open( IImageDocument* document, const Twk::CSize& previewSize, bool temporaryFiles,
		const Twk::CUnicodeString& temporaryFolder ) = 0;
	// Replaces the temporary-files flag.
	virtual void SetFlag( bool temporaryFiles ) = 0;
	// The home folder: that of the document opened.
	virtual Twk::CUnicodeString GetPath() const = 0;
	// The image (not null) becomes the state. A null converter restarts the
	// chain with the image's identity; else the converter is appended.
	virtual void SetImage( IImage* image, ICoordinatesConverter* converter ) = 0;
	virtual void SetDocument( IImageDocument* document ) = 0;
	virtual void ApplyModification( IImageModification* modification ) = 0;
	// 0 a quarter turn clockwise, 1 counter-clockwise, 2 a half turn, 3 a
	// mirror left to right, 4 top to bottom.
	virtual void RotateOrMirror( int kind ) = 0;
	// Both axes get the resolution; below 1 or the current one is refused.
	virtual void ChangeResolution( int resolution ) = 0;
	// Whether the state is other than the document of the home folder.
	virtual bool IsModified() const = 0;
	// Replaces the home folder's document by the state.
	virtual void Save() = 0;
	virtual Twk::CPtr<IImageDocument> GetDocument() = 0;
	virtual Twk::CPtr<IImage> GetBlackWhiteImage() = 0;
	virtual Twk::CPtr<IImage> GetGrayImage() = 0;
	virtual Twk::CPtr<IImage> GetColorImage() = 0;
};

class CUndoableImageDocumentImpl;

// What the owner's events refer to: the owner while it lives, null after.
class CUndoableDocumentLink : public Twk::IObject {
public:
	explicit CUndoableDocumentLink( CUndoableImageDocumentImpl* owner ) : Owner( owner ) {}
	CUndoableImageDocumentImpl* Owner;
};

// One snapshot: exactly one of image and document is set; the document
// state's skew angles are null (its document has its own).
struct CUndoableDocumentState {
	Twk::CPtr<IImage> Image;
	Twk::CPtr<ICompoundCoordinatesConverter> Chain;
	Twk::CPtr<ISkewAngles> SkewAngles;
	Twk::CPtr<IImageDocument> Document;
};

// A snapshot handed to the undo manager. Executing it restores the snapshot
// in its owner (which records the inverse event); once the owner is gone it
// does nothing.
class CImageDocumentUndoRedoEvent : public Undo::IUndoEvent {
public:
	CImageDocumentUndoRedoEvent( CUndoableDocumentLink* owner, const CUndoableDocumentState& state );

	void Execute() override;
	bool CanMerge() const override { return false; }

	const CUndoableDocumentState& State() const { return state; }

private:
	const Twk::CPtr<CUndoableDocumentLink> owner;
	const CUndoableDocumentState state;
};

class CUndoableImageDocumentImpl : public IUndoableImageDocument, public CNotifySourceImpl<IUndoableImageDocumentNotification> {
public:
	CUndoableImageDocumentImpl();
	// Detaches the undo manager (its events then do nothing) and lets the
	// state go.
	~CUndoableImageDocumentImpl() override;

	// Undo::IUndoable. Attaching or detaching materialises an image state.
	void SetUndoManager( Undo::IUndoManager* manager ) override;
	void DetachUndoManager() override { SetUndoManager( nullptr ); }
	Undo::IUndoManager* GetUndoManager() const override { return undoLink.GetUndoManager(); }

	void Open( IImageDocument* document, const Twk::CSize& previewSize, bool temporaryFiles,
		const Twk::CUnicodeString& temporaryFolder ) override;
	void SetFlag( bool temporaryFiles ) override;
	Twk::CUnicodeString GetPath() const override;
	void SetImage( IImage* image, ICoordinatesConverter* converter ) override;
	void SetDocument( IImageDocument* document ) override;
	void ApplyModification( IImageModification* modification ) override;
	void RotateOrMirror( int kind ) override;
	void ChangeResolution( int resolution ) override;
	bool IsModified() const override;
	void Save() override;
	Twk::CPtr<IImageDocument> GetDocument() override;
	Twk::CPtr<IImage> GetBlackWhiteImage() override;
	Twk::CPtr<IImage> GetGrayImage() override;
	Twk::CPtr<IImage> GetColorImage() override;

	// Executing an event: exactly one of image and document must be set.
	void Restore( const CUndoableDocumentState& state );

	// The mode that materialised documents are made with.
	const ICreateDocumentMode* CreationMode() const { return mode.Ptr(); }
	const CUndoableDocumentState& CurrentState() const { return current; }
	// The current state's chain (null before Open).
	ICompoundCoordinatesConverter* Chain() const { return current.Chain.Ptr(); }

private:
	CUndoableDocumentState current;
	bool opened = false;
	Twk::CUnicodeString homePath;
	bool temporaryFiles = false;
	Twk::CUnicodeString temporaryFolder;
	Twk::CPtr<ICreateDocumentMode> mode;
	Twk::CPtr<CUndoableDocumentLink> link;
	Undo::CUndoableImpl undoLink;

	void CheckOpened() const;
	// The snapshot of a document state.
	static CUndoableDocumentState DocumentState( IImageDocument* document );
	// Hands the current state to the manager (a document outside the
	// framework's temporary root is cloned into it first), then makes the
	// state current. Nothing is recorded without a manager.
	void Switch( CUndoableDocumentState state );
	void RecordUndoEvent();
	// A document made from an image state, in a folder it owns.
	Twk::CPtr<IImageDocument> CreateDocument( IImage* image, ICompoundCoordinatesConverter* chain, ISkewAngles* skewAngles );
	// The image state becomes a document state (no event, no notification).
	void Materialize();
	// The folder of a new document: in the temporary folder with the flag
	// set, else empty (a new folder in the framework's temporary root).
	Twk::CUnicodeString NewDocumentFolder() const;
	Twk::CPtr<IImage> CurrentColorImage() const;
	Twk::CPtr<ISkewAngles> CurrentSkewAngles() const;
	// The image states' garbage step: the result inpainted where the
	// garbage removal changed the black-white page of base, as a document.
	Twk::CPtr<IImageDocument> RemoveGarbage( IImageDocument* base, IImage* result, const IImageModification* modification );
	void BuildCreationMode( IImageDocument* document, const Twk::CSize& previewSize );
};

// The chain's steps followed by the converter, in a new chain.
Twk::CPtr<ICompoundCoordinatesConverter> AppendToChain( const ICompoundCoordinatesConverter* chain, ICoordinatesConverter* converter );

template<class T>
void CNotifySourceImpl<T>::Advise( T* listener, int32_t priority )
{
	TWK_ASSERT( listener != nullptr );
	size_t position = entries.size();
	for( size_t i = 0; i < entries.size(); i++ ) {
		TWK_ASSERT( entries[i].Listener != listener );
	}
	while( position > 0 && entries[position - 1].Priority < priority ) {
		position--;
	}
	entries.insert( entries.begin() + static_cast<std::ptrdiff_t>( position ), CEntry{ listener, priority, nextSerial++ } );
}

template<class T>
void CNotifySourceImpl<T>::Unadvise( T* listener )
{
	for( size_t i = entries.size(); i > 0; i-- ) {
		if( entries[i - 1].Listener == listener ) {
			entries.erase( entries.begin() + static_cast<std::ptrdiff_t>( i - 1 ) );
			return;
		}
	}
}

template<class T>
bool CNotifySourceImpl<T>::IsAdvised( const CEntry& entry ) const
{
	for( const CEntry& advised : entries ) {
		if( advised.Serial == entry.Serial ) {
			return true;
		}
	}
	return false;
}

template<class T>
template<class TNotify>
void CNotifySourceImpl<T>::Notify( const TNotify& notify )
{
	const Twk::CArray<CEntry> snapshot = entries;
	for( const CEntry& entry : snapshot ) {
		if( IsAdvised( entry ) ) {
			notify( entry.Listener );
		}
	}
}

} // namespace Image
