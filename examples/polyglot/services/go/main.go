package main

import "fmt"

type Store struct {
	Name string
}

func (s *Store) Greet() string {
	return "welcome to " + s.Name
}

func main() {
	s := &Store{Name: "shop"}
	fmt.Println(s.Greet())
}
