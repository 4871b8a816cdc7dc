// Undo and redo between the library's editable objects and the host's undo
// manager. An undoable object hands the manager one event before each change;
// executing an event restores the state it holds and hands the manager the
// inverse event, so undo and redo are the same call. How the manager orders,
// keeps and executes its events is the host's own.
#pragma once

#include "framework/Object.h"

namespace Undo {

class IUndoEvent : public virtual Twk::IObject {
public:
	// Restores the state the event holds.
	virtual void Execute() = 0;
	// Whether the event may be merged into the one before it.
	virtual bool CanMerge() const = 0;
};

// The host's undo manager, in slot order.
class IUndoManager : public virtual Twk::IObject {
public:
	virtual bool CanUndo() const = 0;
	virtual bool CanRedo() const = 0;
	virtual void Undo() = 0;
	virtual void Redo() = 0;
	// The object it served has let it go: it drops that object's events.
	virtual void OnDetach() = 0;
	virtual void Clear() = 0;
	virtual int GetUndoCount() const = 0;
	virtual int GetRedoCount() const = 0;
	virtual void AddEvent( IUndoEvent* event ) = 0;
};

class IUndoable : public virtual Twk::IObject {
public:
	// Attaches a manager (null detaches the attached one); attaching while
	// another is attached is an internal error.
	virtual void SetUndoManager( IUndoManager* manager ) = 0;
	virtual void DetachUndoManager() = 0;
	// The attached manager, not counted; null when none is.
	virtual IUndoManager* GetUndoManager() const = 0;
};

// The link to an attached manager, as a member of an undoable object: it
// holds one reference to the manager and tells it when it is let go.
class CUndoableImpl : public IUndoable {
public:
	CUndoableImpl() = default;
	// Detaches the manager (its OnDetach called, faults reported, not raised).
	~CUndoableImpl() override;
	CUndoableImpl( const CUndoableImpl& ) = delete;
	CUndoableImpl& operator=( const CUndoableImpl& ) = delete;

	void SetUndoManager( IUndoManager* manager ) override;
	void DetachUndoManager() override { SetUndoManager( nullptr ); }
	IUndoManager* GetUndoManager() const override { return manager.Ptr(); }

private:
	Twk::CPtr<IUndoManager> manager;
};

} // namespace Undo
