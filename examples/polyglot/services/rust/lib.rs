pub trait Priced {
    fn price(&self) -> f64;
}

pub struct Book {
    pub pages: u32,
}

impl Priced for Book {
    fn price(&self) -> f64 {
        self.pages as f64 * 0.05
    }
}
