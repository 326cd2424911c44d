// Stand-in: the Foundation classes the adapter uses.
#pragma once

#import <CoreFoundation/CoreFoundation.h>
#import <objc/NSObject.h>
#import <standin/availability.h>

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef struct _NSZone NSZone;

STANDIN_MACOS(10.0)
@protocol NSCopying
- (id)copyWithZone:(NSZone*)zone;
@end

typedef struct {
    unsigned long state;
    id __unsafe_unretained* itemsPtr;
    unsigned long* mutationsPtr;
    unsigned long extra[5];
} NSFastEnumerationState;

STANDIN_MACOS(10.5)
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained[])buffer
                                    count:(NSUInteger)len;
@end

STANDIN_MACOS(10.0)
@interface NSString : NSObject <NSCopying>
@property(readonly) const char* UTF8String;
+ (instancetype)stringWithUTF8String:(const char*)bytes;
@end

STANDIN_MACOS(10.0)
@interface NSNumber : NSObject
+ (NSNumber*)numberWithUnsignedInt:(unsigned int)value;
@end

STANDIN_MACOS(10.0)
@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndex:(NSUInteger)index;
+ (instancetype)arrayWithObjects:(const ObjectType __unsafe_unretained[])objects
                           count:(NSUInteger)count;
@end

STANDIN_MACOS(10.0)
@interface NSMutableArray<ObjectType> : NSArray<ObjectType>
+ (instancetype)array;
- (void)addObject:(ObjectType)object;
@end

STANDIN_MACOS(10.0)
@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject
+ (instancetype)dictionaryWithObjects:(const ObjectType __unsafe_unretained[])objects
                              forKeys:(const id<NSCopying> __unsafe_unretained[])keys
                                count:(NSUInteger)count;
- (ObjectType)objectForKeyedSubscript:(KeyType)key STANDIN_MACOS(10.8);
@end

STANDIN_MACOS(10.0)
@interface NSError : NSObject
@property(readonly, copy) NSString* localizedDescription;
@end

typedef NSString* NSExceptionName;

STANDIN_MACOS(10.0)
@interface NSException : NSObject
@property(readonly, copy) NSExceptionName name;
@property(readonly, copy) NSString* reason;
@end

typedef NSString* NSNotificationName;

STANDIN_MACOS(10.0)
@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name;
@property(readonly, retain) id object;
@property(readonly, copy) NSDictionary* userInfo;
@end

STANDIN_MACOS(10.5)
@interface NSOperationQueue : NSObject
@end

STANDIN_MACOS(10.0)
@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
- (void)addObserver:(id)observer
           selector:(SEL)selector
               name:(NSNotificationName)name
             object:(id)object;
// Returns the observer to remove with removeObserver:.
- (id<NSObject>)addObserverForName:(NSNotificationName)name
                            object:(id)object
                             queue:(NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block
    STANDIN_MACOS(10.6);
- (void)removeObserver:(id)observer;
- (void)removeObserver:(id)observer name:(NSNotificationName)name object:(id)object;
@end
