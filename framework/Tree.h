// Intrusive trees: every node holds its ordered children in a list of its own
// and owns them. Appending a node, taking any child out of its list and moving
// all children of one node to the end of another take constant time;
// destroying a tree of any depth uses no recursion.
#pragma once

namespace Twk {

class CTreeBase {
public:
	CTreeBase() = default;
	// Deletes the children and all their descendants.
	virtual ~CTreeBase() { DeleteChildren(); }
	CTreeBase( const CTreeBase& ) = delete;
	CTreeBase& operator=( const CTreeBase& ) = delete;

	bool HasChildren() const { return firstChild != nullptr; }
	CTreeBase* FirstChildBase() const { return firstChild; }
	CTreeBase* NextSiblingBase() const { return nextSibling; }

	// Makes node, which belongs to no other node, the last child.
	void AppendChild( CTreeBase* node )
	{
		node->nextSibling = nullptr;
		node->previousSibling = lastChild;
		if( lastChild == nullptr ) {
			firstChild = node;
		} else {
			lastChild->nextSibling = node;
		}
		lastChild = node;
	}
	// Takes node, a child of this node, out of the list and hands it to the caller.
	void DetachChild( CTreeBase* node )
	{
		if( node->previousSibling == nullptr ) {
			firstChild = node->nextSibling;
		} else {
			node->previousSibling->nextSibling = node->nextSibling;
		}
		if( node->nextSibling == nullptr ) {
			lastChild = node->previousSibling;
		} else {
			node->nextSibling->previousSibling = node->previousSibling;
		}
		node->nextSibling = nullptr;
		node->previousSibling = nullptr;
	}
	// Moves every child of source, in order, to the end of this node's children.
	void MoveChildrenFrom( CTreeBase& source )
	{
		if( source.firstChild == nullptr || &source == this ) {
			return;
		}
		if( lastChild == nullptr ) {
			firstChild = source.firstChild;
		} else {
			lastChild->nextSibling = source.firstChild;
		}
		source.firstChild->previousSibling = lastChild;
		lastChild = source.lastChild;
		source.firstChild = nullptr;
		source.lastChild = nullptr;
	}
	// Takes the first child out of the list and hands it to the caller; null when none.
	CTreeBase* DetachFirstChild()
	{
		CTreeBase* node = firstChild;
		if( node != nullptr ) {
			firstChild = node->nextSibling;
			if( firstChild == nullptr ) {
				lastChild = nullptr;
			} else {
				firstChild->previousSibling = nullptr;
			}
			node->nextSibling = nullptr;
		}
		return node;
	}
	// Deletes every descendant: each child's children move up before the child
	// goes, so deep trees need no stack.
	void DeleteChildren() noexcept
	{
		while( CTreeBase* child = DetachFirstChild() ) {
			MoveChildrenFrom( *child );
			delete child;
		}
	}

private:
	CTreeBase* nextSibling = nullptr;
	CTreeBase* previousSibling = nullptr;
	CTreeBase* firstChild = nullptr;
	CTreeBase* lastChild = nullptr;
};

// A node of type TNode derived from TBase (CTreeBase or a class derived from it)
// whose children are of type TChild; the accessors are typed.
template<class TNode, class TBase, class TChild>
class CTree : public TBase {
public:
	TChild* GetFirstChild() const { return static_cast<TChild*>( this->FirstChildBase() ); }
	TNode* GetNextSibling() const { return static_cast<TNode*>( this->NextSiblingBase() ); }
	void AddChild( TChild* child ) { this->AppendChild( child ); }
};

} // namespace Twk
