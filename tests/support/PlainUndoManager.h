// A plain undo manager as a host would have one: an undo and a redo stack.
// Undo executes the top undo event, whose inverse (the event the undoable
// object hands back while it executes) goes onto the redo stack; redo the
// other way. A new event clears the redo stack.
#pragma once

#include "image/document/Undo.h"

#include "framework/Errors.h"

#include <vector>

namespace TestSupport {

class CPlainUndoManager : public Undo::IUndoManager {
public:
	bool CanUndo() const override { return !undoStack.empty(); }
	bool CanRedo() const override { return !redoStack.empty(); }
	void Undo() override { Execute( undoStack, redoStack ); }
	void Redo() override { Execute( redoStack, undoStack ); }
	void OnDetach() override
	{
		Detaches++;
		Clear();
	}
	void Clear() override
	{
		undoStack.clear();
		redoStack.clear();
	}
	int GetUndoCount() const override { return static_cast<int>( undoStack.size() ); }
	int GetRedoCount() const override { return static_cast<int>( redoStack.size() ); }
	void AddEvent( Undo::IUndoEvent* event ) override
	{
		TWK_ASSERT( event != nullptr );
		if( inverseTarget != nullptr ) {
			inverseTarget->push_back( event );
			return;
		}
		undoStack.push_back( event );
		redoStack.clear();
	}

	int Detaches = 0;

private:
	using CStack = std::vector<Twk::CPtr<Undo::IUndoEvent>>;
	CStack undoStack;
	CStack redoStack;
	CStack* inverseTarget = nullptr;

	// An event that fails goes back where it was.
	void Execute( CStack& from, CStack& to )
	{
		TWK_ASSERT( !from.empty() && inverseTarget == nullptr );
		const Twk::CPtr<Undo::IUndoEvent> event = from.back();
		from.pop_back();
		inverseTarget = &to;
		try {
			event->Execute();
		} catch( ... ) {
			inverseTarget = nullptr;
			from.push_back( event );
			throw;
		}
		inverseTarget = nullptr;
	}
};

} // namespace TestSupport
