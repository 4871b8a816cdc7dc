// The precondition check of the image kinds' sources: the internal error that
// names the class family (not the file) and the line, as the stored kinds,
// their allocators and the garbage collector report broken preconditions.
#pragma once

#include "framework/Errors.h"

#define IMAGE_SOURCE_CHECK( source, condition ) \
	do { \
		if( !( condition ) ) { \
			::Twk::GenerateInternalError( source, __LINE__, #condition ); \
		} \
	} while( false )
