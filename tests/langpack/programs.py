"""Small programs, one per analyzed language, and what the extraction gives
for them: items as (kind, name, start_line, end_line, first line of the
span's text, children) and imports as (source, is_wildcard)."""

PYTHON = '''\
import os, sys
from .pkg import (a,
    b)
from x import *
from __future__ import annotations


@decorator
class Shape(Base):
    def area(self):
        def helper():
            return 1
        return helper()

    @property
    def name(self):
        return "s"

    class Inner:
        if True:
            def deep(self): pass


def free(x=lambda: 1):
    import json
    square = lambda y: y * y
    return square(x)
'''

JAVASCRIPT = '''\
import React, { useState } from "react";
import * as path from "path";
import "./side.css";

export class Widget extends Base {
  handler = () => this.go();
  constructor(props) { super(props); }
  render() {
    return items.map((item) => item.id);
  }
  static create() { return new Widget(); }
}

export function helper(a, b) {
  function inner() {}
  const cb = function () {};
  return inner;
}

const arrow = async (x) => x + 1;
module.exports.run = () => {};
const api = { get: () => 1, post() {} };
const Anon = class {};
function* gen() {}
const gen2 = function* () {};
'''

TYPESCRIPT = '''\
import type { Props } from "./types";
import fs = require("fs");

export interface Repo<T> {
  find(id: string): T;
  save(item: T): void;
  readonly size: number;
}

export enum Color { Red, Green }

type Handler = (e: Event) => void;

export abstract class Base implements Repo<number> {
  abstract find(id: string): number;
  save(item: number): void {}
  private cb = (x: number): number => x;
}

export namespace Util {
  export function clamp(v: number): number { return v; }
}

declare function ext(a: string): void;
function take(opts: { run(): void }) {}
const later = function () {};
'''

TSX = '''\
import { useState } from "react";

interface ButtonProps { label: string; onClick(): void }

export function Button({ label }: ButtonProps) {
  const [on, setOn] = useState(false);
  return <button onClick={() => setOn(!on)}>{label}</button>;
}

export const Card = (props: { title: string }) => <div>{props.title}</div>;

class Panel extends React.Component<{}> {
  render() { return <Card title="x" />; }
}

const onLoad = function () {};
type Size = "s" | "m";
'''

GO = '''\
package shop

import "fmt"

import (
\t"os"
\tstr "strings"
\t. "math"
)

type Cart struct{ items []string }

type Store interface {
\tOpen() error
}

func (c *Cart) Add(item string) {
\tfn := func() {}
\tfn()
}

func (Cart) Size() int { return 0 }

func NewCart() *Cart {
\treturn &Cart{}
}
'''

RUST = '''\
use std::collections::HashMap;
use crate::util::{self, *};
pub use super::model::Item as Thing;
mod net;

pub struct Stack<T> {
    items: Vec<T>,
}

pub enum Shape { Circle(f64), Square(f64) }

union Bits { i: u32, f: f32 }

type Alias = HashMap<String, u32>;

pub trait Greet {
    fn name(&self) -> String;
    fn hello(&self) -> String { format!("hi {}", self.name()) }
}

impl<T> Stack<T> {
    pub fn new() -> Self { Stack { items: Vec::new() } }
    fn helper() {
        fn nested() {}
    }
}

impl<T: Clone> Greet for Stack<T> {
    fn name(&self) -> String { String::new() }
}

mod tests {
    use super::*;
    fn check() {}
}

macro_rules! noop { () => {}; }

fn main() {
    let c = |x: i32| x + 1;
}
'''

JAVA = '''\
package shop;

import java.util.List;
import java.util.*;
import static java.lang.Math.max;

@Entity
public class Account extends Base implements Comparable<Account> {
    private int balance;

    public Account() { this(0); }

    public Account(int balance) { this.balance = balance; }

    @Override
    public int compareTo(Account o) { return 0; }

    static class Ledger {
        void post() {
            Runnable r = new Runnable() {
                public void run() {}
            };
        }
    }

    enum Kind { A, B; boolean isA() { return this == A; } }
}

interface Repo { void save(Account a); }

record Point(int x, int y) {
    Point { }
    int sum() { return x + y; }
}

@interface Audit { String value(); }
'''

C = '''\
#include <stdio.h>
#include "util.h"
#define MAX 10
#define SQ(x) ((x) * (x))

struct point { int x, y; };
typedef struct { int w; } size_t2;
enum color { RED, GREEN };
union value { int i; float f; };
typedef int (*cmp_fn)(const void *, const void *);

static int counter(void);

static int counter(void) { return 0; }

char *dup_name(const char *s) {
    return 0;
}

#ifdef DEBUG
void trace(void) {}
#else
void trace(void) { }
#endif
'''

CPP = '''\
#include <vector>
namespace app { class Box { public: int get() const; }; }
int app::Box::get() const { return 1; }
'''

RUBY = '''\
require "json"
require_relative "util"

module Shop
  VERSION = "1"

  class Cart < Base
    attr_accessor :items, :total

    def initialize
      @items = []
    end

    def self.build
      new
    end

    class << self
      def registry; end
    end

    def total=(value); end
  end

  def helper; end

  module Util
    def self.fmt(x); x; end
  end
end

class Shop::Order; end

def main
  square = ->(x) { x * x }
  def nested; end
end
'''

CSHARP = '''\
using System;
using static System.Math;

namespace Shop.Core
{
    [Serializable]
    public class Account : Base, IComparable
    {
        public Account() { }
        static Account() { }
        public int Compare(Account other) { int Local() => 1; return Local(); }
        public int Balance { get; set; }
        public class Ledger { void Post() { } }
    }

    public struct Money { public decimal Value() => 0; }
    public interface IRepo { void Save(Account a); }
    public enum Kind { A, B }
    public record Point(int X, int Y) { public int Sum() => X + Y; }
}
'''

# (language, text, items, imports)
PROGRAMS = [
    ("python", PYTHON,
     [('Class',
       'Shape',
       7,
       20,
       '@decorator',
       [('Method', 'area', 9, 12, 'def area(self):', [('Function', 'helper', 10, 11, 'def helper():', [])]),
        ('Method', 'name', 14, 16, '@property', []),
        ('Class', 'Inner', 18, 20, 'class Inner:', [('Method', 'deep', 20, 20, 'def deep(self): pass', [])])]),
      ('Function', 'free', 23, 26, 'def free(x=lambda: 1):', [])],
     [('import os, sys', False),
      ('from .pkg import (a,\n    b)', False),
      ('from x import *', True),
      ('from __future__ import annotations', False),
      ('import json', False)]),
    ("javascript", JAVASCRIPT,
     [('Class',
       'Widget',
       4,
       11,
       'class Widget extends Base {',
       [('Method', 'handler', 5, 5, '() => this.go()', []),
        ('Method', 'constructor', 6, 6, 'constructor(props) { super(props); }', []),
        ('Method', 'render', 7, 9, 'render() {', [('Function', '', 8, 8, '(item) => item.id', [])]),
        ('Method', 'create', 10, 10, 'static create() { return new Widget(); }', [])]),
      ('Function',
       'helper',
       13,
       17,
       'function helper(a, b) {',
       [('Function', 'inner', 14, 14, 'function inner() {}', [])]),
      ('Function', 'arrow', 19, 19, 'async (x) => x + 1', []),
      ('Function', 'run', 20, 20, '() => {}', []),
      ('Function', 'get', 21, 21, '() => 1', []),
      ('Method', 'post', 21, 21, 'post() {}', []),
      ('Class', '', 22, 22, 'class {}', [])],
     [('import React, { useState } from "react";', False),
      ('import * as path from "path";', True),
      ('import "./side.css";', False)]),
    ("typescript", TYPESCRIPT,
     [('Interface',
       'Repo',
       3,
       7,
       'interface Repo<T> {',
       [('Method', 'find', 4, 4, 'find(id: string): T', []),
        ('Method', 'save', 5, 5, 'save(item: T): void', [])]),
      ('Enum', 'Color', 9, 9, 'enum Color { Red, Green }', []),
      ('Class',
       'Base',
       13,
       17,
       'abstract class Base implements Repo<number> {',
       [('Method', 'find', 14, 14, 'abstract find(id: string): number', []),
        ('Method', 'save', 15, 15, 'save(item: number): void {}', []),
        ('Method', 'cb', 16, 16, '(x: number): number => x', [])]),
      ('Function', 'clamp', 20, 20, 'function clamp(v: number): number { return v; }', []),
      ('Function', 'ext', 23, 23, 'function ext(a: string): void;', []),
      ('Function', 'take', 24, 24, 'function take(opts: { run(): void }) {}', [])],
     [('import type { Props } from "./types";', False), ('import fs = require("fs");', False)]),
    ("tsx", TSX,
     [('Interface',
       'ButtonProps',
       2,
       2,
       'interface ButtonProps { label: string; onClick(): void }',
       [('Method', 'onClick', 2, 2, 'onClick(): void', [])]),
      ('Function',
       'Button',
       4,
       7,
       'function Button({ label }: ButtonProps) {',
       [('Function', '', 6, 6, '() => setOn(!on)', [])]),
      ('Function', 'Card', 9, 9, '(props: { title: string }) => <div>{props.title}</div>', []),
      ('Class',
       'Panel',
       11,
       13,
       'class Panel extends React.Component<{}> {',
       [('Method', 'render', 12, 12, 'render() { return <Card title="x" />; }', [])])],
     [('import { useState } from "react";', False)]),
    ("go", GO,
     [('Method', 'Add', 16, 19, 'func (c *Cart) Add(item string) {', []),
      ('Method', 'Size', 21, 21, 'func (Cart) Size() int { return 0 }', []),
      ('Function', 'NewCart', 23, 25, 'func NewCart() *Cart {', [])],
     [('import "fmt"', False),
      ('import (\n\t"os"\n\tstr "strings"\n\t. "math"\n)', True),
      ('"os"', False),
      ('str "strings"', False),
      ('. "math"', True)]),
    ("rust", RUST,
     [('Struct', 'Stack', 5, 7, 'pub struct Stack<T> {', []),
      ('Enum', 'Shape', 9, 9, 'pub enum Shape { Circle(f64), Square(f64) }', []),
      ('Union', 'Bits', 11, 11, 'union Bits { i: u32, f: f32 }', []),
      ('Trait',
       'Greet',
       15,
       18,
       'pub trait Greet {',
       [('Method', 'hello', 17, 17, 'fn hello(&self) -> String { format!("hi {}", self.name()) }', [])]),
      ('Impl',
       'Stack',
       20,
       25,
       'impl<T> Stack<T> {',
       [('Method', 'new', 21, 21, 'pub fn new() -> Self { Stack { items: Vec::new() } }', []),
        ('Method', 'helper', 22, 24, 'fn helper() {', [('Function', 'nested', 23, 23, 'fn nested() {}', [])])]),
      ('Impl',
       'Stack',
       27,
       29,
       'impl<T: Clone> Greet for Stack<T> {',
       [('Method', 'name', 28, 28, 'fn name(&self) -> String { String::new() }', [])]),
      ('Module', 'tests', 31, 34, 'mod tests {', [('Method', 'check', 33, 33, 'fn check() {}', [])]),
      ('Function', 'main', 38, 40, 'fn main() {', [])],
     [('use std::collections::HashMap;', False),
      ('use crate::util::{self, *};', True),
      ('pub use super::model::Item as Thing;', False),
      ('use super::*;', True)]),
    ("java", JAVA,
     [('Class',
       'Account',
       6,
       26,
       '@Entity',
       [('Method', 'compareTo', 14, 15, '@Override', []),
        ('Class',
         'Ledger',
         17,
         23,
         'static class Ledger {',
         [('Method', 'post', 18, 22, 'void post() {', [('Method', 'run', 20, 20, 'public void run() {}', [])])]),
        ('Enum',
         'Kind',
         25,
         25,
         'enum Kind { A, B; boolean isA() { return this == A; } }',
         [('Method', 'isA', 25, 25, 'boolean isA() { return this == A; }', [])])]),
      ('Interface',
       'Repo',
       28,
       28,
       'interface Repo { void save(Account a); }',
       [('Method', 'save', 28, 28, 'void save(Account a);', [])]),
      ('Method', 'sum', 32, 32, 'int sum() { return x + y; }', []),
      ('Interface', 'Audit', 35, 35, '@interface Audit { String value(); }', [])],
     [('import java.util.List;', False),
      ('import java.util.*;', True),
      ('import static java.lang.Math.max;', False)]),
    ("c", C,
     [('Function', 'counter', 13, 13, 'static int counter(void) { return 0; }', []),
      ('Function', 'dup_name', 15, 17, 'char *dup_name(const char *s) {', []),
      ('Function', 'trace', 20, 20, 'void trace(void) {}', []),
      ('Function', 'trace', 22, 22, 'void trace(void) { }', [])],
     []),
    ("cpp", CPP,
     [],
     []),
    ("ruby", RUBY,
     [('Module',
       'Shop',
       3,
       29,
       'module Shop',
       [('Class',
         'Cart',
         6,
         22,
         'class Cart < Base',
         [('Method', 'initialize', 9, 11, 'def initialize', []),
          ('Method', 'build', 13, 15, 'def self.build', []),
          ('Method', 'registry', 18, 18, 'def registry; end', []),
          ('Method', 'total=', 21, 21, 'def total=(value); end', [])]),
        ('Method', 'helper', 24, 24, 'def helper; end', []),
        ('Module', 'Util', 26, 28, 'module Util', [('Method', 'fmt', 27, 27, 'def self.fmt(x); x; end', [])])]),
      ('Class', 'Shop::Order', 31, 31, 'class Shop::Order; end', []),
      ('Function', 'main', 33, 36, 'def main', [('Function', 'nested', 35, 35, 'def nested; end', [])])],
     []),
    ("csharp", CSHARP,
     [('Class',
       'Account',
       5,
       13,
       '[Serializable]',
       [('Method',
         'Compare',
         10,
         10,
         'public int Compare(Account other) { int Local() => 1; return Local(); }',
         []),
        ('Class',
         'Ledger',
         12,
         12,
         'public class Ledger { void Post() { } }',
         [('Method', 'Post', 12, 12, 'void Post() { }', [])])]),
      ('Struct',
       'Money',
       15,
       15,
       'public struct Money { public decimal Value() => 0; }',
       [('Method', 'Value', 15, 15, 'public decimal Value() => 0;', [])]),
      ('Interface',
       'IRepo',
       16,
       16,
       'public interface IRepo { void Save(Account a); }',
       [('Method', 'Save', 16, 16, 'void Save(Account a);', [])]),
      ('Enum', 'Kind', 17, 17, 'public enum Kind { A, B }', []),
      ('Method', 'Sum', 18, 18, 'public int Sum() => X + Y;', [])],
     []),
]


def compact(items, text):
    """The comparable form of a list of items (iterative: no depth limit)."""
    data = text.encode()
    out = []
    stack = [(out, list(items))]
    while stack:
        target, pending = stack[-1]
        if not pending:
            stack.pop()
            continue
        item = pending.pop(0)
        s = item.span
        first = data[s.start_byte:s.end_byte].decode().split("\n")[0]
        children = []
        target.append((item.kind, item.name, s.start_line, s.end_line, first, children))
        stack.append((children, list(item.children)))
    return out
